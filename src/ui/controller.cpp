// The check-and-launch controller: the faces of the action button and the progress
// bar, and the transitions between them.
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <exception>

#include "app/dbg.h"
#include "platform/platform.h"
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
  run_in_background([link = link_] {
    _generate_hashes_background(
        link, [](Launcher& window) { window._on_hashes_generated(); },
        [](Launcher& window, const QString& message) { window._on_hash_generation_error(message); });
  });
}

void Launcher::_on_hashes_generated() {
  progress->setValue(100);
  progress->setFormat(t(faces::READY_TEXT));
  enable_start_button();
  set_click_target(&Launcher::launch_game);
  full_check->setToolTip(t(faces::LAUNCH_TOOLTIP));
}

void Launcher::_on_hash_generation_error(const QString& message) {
  set_progress(t("Error") + ": " + message, 100, faces::PROGRESS_ERROR);
  // the red text stays until the next check writes the bar, so no idle prompt here
  set_face(Face::full_check);
  set_click_target(&Launcher::start_download_if_needed);
}

void Launcher::start_download() {
  full_check->setEnabled(false);
  set_progress(t(faces::DOWNLOADING_TEXT), 0, faces::PROGRESS_WORKING);
  HttpRequest request;
  request.url = (service_.launcher_base_url + "/update/update.zip").toStdString();
  request.timeout_seconds = 10;
  request.ca_bundle = service_.ca_bundle.toStdString();
  request.proxy = os_.proxy_for(request.url, request.timeout_seconds);
  run_in_background([link = link_, request] { download_update(link, request); });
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
  run_in_background([link = link_] {
    _generate_hashes_background(
        link,
        [](Launcher& window) {
          window.generation_outcome = {GenerationOutcome::State::completed, {}};
        },
        [](Launcher& window, const QString& message) {
          window.generation_outcome = {GenerationOutcome::State::failed, message};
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
      _on_hash_generation_error(generation_outcome.message);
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

void Launcher::report_download_failure(WindowLink& link, const QString& message) {
  // written before the report is posted, and read only by the posted call
  link.visit([&message](Launcher& window) { window.last_error_text = window.t("Error") + ": " + message; });
  link.post([](Launcher& window) { window.show_error_in_progress(); });
}

void Launcher::_generate_hashes_background(const std::shared_ptr<WindowLink>& link,
                                           std::function<void(Launcher&)> completed,
                                           std::function<void(Launcher&, const QString&)> failed) {
  try {
    save_update_hashes();
  } catch (const std::exception& error) {
    link->post([failed, message = QString::fromStdString(error.what())](Launcher& window) {
      failed(window, message);
    });
    return;
  }
  link->post(std::move(completed));
}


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
