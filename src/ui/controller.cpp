// The check-and-launch controller: the faces of the action button and the progress
// bar, and the transitions between them.
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/dbg.h"
#include "ui/faces.h"
#include "ui/launcher.h"
#include "ui/worker.h"
#include "update/manifest_state.h"

namespace kelvanor {

void Launcher::set_face(Face face) {
  switch (face) {
    case Face::full_check:
      full_check->setText(t("FULL CHECK"));
      full_check->setEnabled(true);
      full_check->setStyleSheet(faces::BUTTON_DARK);
      break;
    case Face::wait:
      full_check->setText(t("WAIT"));
      full_check->setEnabled(false);
      full_check->setStyleSheet(faces::BUTTON_GREY);
      break;
    case Face::start:
      full_check->setText(t("START"));
      full_check->setEnabled(true);
      full_check->setStyleSheet(faces::BUTTON_GREEN);
      break;
  }
}

void Launcher::set_click_target(void (Launcher::*target)()) {
  disconnect(full_check, &QPushButton::clicked, nullptr, nullptr);
  connect(full_check, &QPushButton::clicked, this, target);
}

void Launcher::set_progress(const QString& format, int value, const QString& style) {
  progress->setValue(value);
  progress->setFormat(format);
  progress->setStyleSheet(style);
}

void Launcher::start_download_if_needed() {
  set_face(Face::wait);
  if (!should_show_full_check()) {
    enable_start_button();
    set_click_target(&Launcher::launch_game);
    full_check->setToolTip(t(faces::LAUNCH_TOOLTIP));
    return;
  }
  const Json remote = get_remote_client_version();
  const std::optional<QString> local = get_local_client_version();
  if (versions_equal(remote, local) && !QFileInfo::exists(MANIFEST_FILE)) {
    _dbg("[VERSION] Versions match but hashes missing - generating hashes");
    generate_hashes_only();
  } else {
    start_download();
  }
}

void Launcher::enable_start_button() { set_face(Face::start); }

void Launcher::restore_full_check() {
  set_face(Face::full_check);
  set_click_target(&Launcher::start_download_if_needed);
  progress->setFormat(t(faces::IDLE_PROMPT));
}

void Launcher::generate_hashes_only() {
  full_check->setEnabled(false);
  set_progress(t(faces::HASHING_TEXT), 0, faces::PROGRESS_WORKING);
  run_in_background([this] {
    _generate_hashes_background([this] { _on_hashes_generated(); },
                                [this](const QString& message) { _on_hash_generation_error(message); });
  });
}

void Launcher::_on_hashes_generated() {
  progress->setValue(100);
  progress->setFormat(t(faces::READY_TEXT));
  enable_start_button();
  set_click_target(&Launcher::launch_game);
  full_check->setToolTip(t(faces::LAUNCH_TOOLTIP));
}

void Launcher::show_generation_failure(const QString& message) {
  set_progress(t("Error") + ": " + message, 100, faces::PROGRESS_ERROR);
  // the red text stays until the next check writes the bar, so no idle prompt here
  set_face(Face::full_check);
  set_click_target(&Launcher::start_download_if_needed);
}

void Launcher::_on_hash_generation_error(const QString& message) { show_generation_failure(message); }

void Launcher::start_download() {
  full_check->setEnabled(false);
  set_progress(t(faces::DOWNLOADING_TEXT), 0, faces::PROGRESS_WORKING);
  run_in_background([this] { download_update(); });
}

void Launcher::set_download_percentage(int percent) {
  // a body longer than announced reports more than 100; the bar keeps its value
  if (percent >= 0 && percent <= 100) progress->setValue(percent);
}

void Launcher::update_extract_progress(int percent, const QString& filename) {
  progress->setValue(percent);
  // joined, not formatted: a member name may itself hold "%1"
  progress->setFormat(t("Extracting") + ": " + filename + " (" + QString::number(percent) + "%)");
}

void Launcher::show_error_in_progress() {
  set_progress(last_error_text, 100, faces::PROGRESS_ERROR);
  full_check->setEnabled(true);
}

void Launcher::on_update_ready() {
  progress->setValue(100);
  dots = 0;
  progress->setFormat(t(faces::HASHING_TEXT));
  dots_timer->start();
  set_face(Face::wait);
  generation_outcome = {GenerationOutcome::State::pending, {}};
  run_in_background([this] {
    _generate_hashes_background(
        [this] { generation_outcome = {GenerationOutcome::State::completed, {}}; },
        [this](const QString& message) {
          generation_outcome = {GenerationOutcome::State::failed, message};
        });
  });
  wait_timer->start();
}

void Launcher::animate_dots() {
  dots = (dots + 1) % 4;
  progress->setFormat(t(faces::HASHING_TEXT) + QString(dots, QLatin1Char('.')));
}

void Launcher::check_hashes_ready() {
  switch (generation_outcome.state) {
    case GenerationOutcome::State::pending:
      return;
    case GenerationOutcome::State::failed:
      wait_timer->stop();
      dots_timer->stop();
      show_generation_failure(generation_outcome.message);
      return;
    case GenerationOutcome::State::completed:
      break;
  }
  wait_timer->stop();
  dots_timer->stop();
  const Json remote = get_remote_client_version();
  const std::string remote_text = remote_version_text(remote).toStdString();
  _dbg("[VERSION] Remote version from API: " + remote_text);
  if (!is_empty_remote_version(remote)) {
    _dbg("[VERSION] Updating local version to: " + remote_text);
    set_local_client_version(remote);
    update_version_display();
  } else {
    _dbg("[VERSION] No remote version available, skipping update");
  }
  load_news();
  full_check->setText(t("START"));
  full_check->setToolTip(t(faces::LAUNCH_TOOLTIP));
  full_check->setStyleSheet(faces::BUTTON_GREEN);
  set_click_target(&Launcher::launch_game);
  full_check->setEnabled(true);
  progress->setFormat(t(faces::READY_TEXT));
}

void Launcher::launch_game() {
  set_face(Face::wait);
  if (!verify_update_hashes() || !start_game_process()) {
    restore_full_check();
    return;
  }
  hide();
  if (tray_icon->isVisible()) {
    tray_icon->showMessage(t("Launcher minimized"), t("Your launcher has been minimized to tray."),
                           QSystemTrayIcon::Information, 5000);
  }
  QTimer::singleShot(5000, Qt::PreciseTimer, this, &Launcher::enable_start_button);
}

void Launcher::post_download_percentage(int percent) {
  QMetaObject::invokeMethod(this, [this, percent] { set_download_percentage(percent); },
                            Qt::QueuedConnection);
}

void Launcher::post_extract_step(int percent, const QString& member) {
  QMetaObject::invokeMethod(this, [this, percent, member] { update_extract_progress(percent, member); },
                            Qt::QueuedConnection);
}

void Launcher::post_update_ready() {
  QMetaObject::invokeMethod(this, [this] { on_update_ready(); }, Qt::QueuedConnection);
}

void Launcher::post_download_failure(const QString& message) {
  // written before the report is posted, and read only by the posted call
  last_error_text = t("Error") + ": " + message;
  QMetaObject::invokeMethod(this, [this] { show_error_in_progress(); }, Qt::QueuedConnection);
}

void Launcher::download_update() { seams_.package->download_update(*this); }

void Launcher::_generate_hashes_background(std::function<void()> completed,
                                           std::function<void(const QString&)> failed) {
  std::optional<QString> error = seams_.manifest->save_update_hashes();
  if (error) {
    QMetaObject::invokeMethod(this, [failed, message = *error] { failed(message); },
                              Qt::QueuedConnection);
  } else {
    QMetaObject::invokeMethod(this, completed, Qt::QueuedConnection);
  }
}

bool Launcher::verify_update_hashes() { return seams_.manifest->verify_update_hashes(); }

bool Launcher::start_game_process() { return seams_.game->start_game_process(); }

void Launcher::update_version_display() {
  const VersionDisplay shown =
      version_display(get_remote_client_version(), get_local_client_version(), t("Unknown"));
  version_label->setText(shown.text);
  if (shown.style == VersionDisplay::Style::grey) version_label->setStyleSheet(VERSION_LABEL_GREY_STYLE);
  if (shown.style == VersionDisplay::Style::orange) {
    version_label->setStyleSheet(VERSION_LABEL_ORANGE_STYLE);
  }
  position_version_label();
}

}  // namespace kelvanor
