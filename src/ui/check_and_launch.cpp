#include "ui/check_and_launch.h"

#include <utility>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "base/dbg.h"
#include "game/game_processes.h"
#include "info/remote_config.h"
#include "net/web_service.h"
#include "settings/translations.h"
#include "ui/faces.h"
#include "ui/message_boxes.h"
#include "ui/progress_bar.h"
#include "update/client_version.h"
#include "update/manifest.h"
#include "update/manifest_job.h"
#include "update/manifest_state.h"
#include "update/repair_job.h"
#include "update/update_job.h"
#include "update/update_run.h"
#include "update/version_tracking.h"

namespace kelvanor {

namespace {

const char* const VERIFYING_TEXT = "Verifying the game files...";
const char* const REPAIRING_TEXT = "Repairing the game files... (%p%)";
const char* const CANNOT_REPAIR =
    "This file is damaged or missing, and the update package on "
    "the server does not bring it:";
const char* const CANNOT_REPAIR_ADVICE =
    "Reinstall the game, or ask the server's team to publish the file.";

}  // namespace

CheckAndLaunch::CheckAndLaunch(QPushButton* full_check_button, QProgressBar* progress_bar,
                               Services services, QObject* parent)
    : QObject(parent),
      full_check(full_check_button),
      progress(progress_bar),
      services_(std::move(services)),
      dots_timer(new QTimer(this)) {
  dots_timer->setObjectName("dots_timer");
  dots_timer->setInterval(500);
  connect(dots_timer, &QTimer::timeout, this, &CheckAndLaunch::animate_dots);
  set_face(Face::full_check);
  set_click_target(&CheckAndLaunch::start_download_if_needed);
}

CheckAndLaunch::~CheckAndLaunch() {
  if (job_) job_->stop();
}

void CheckAndLaunch::shutdown() {
  closed_ = true;
  if (job_) job_->stop();
  dots_timer->stop();
  package_removal_.wait();
}

// Applied on the UI thread in posting order; a report already queued when the window
// closed arrives after the close.
template <typename Job, typename Signal, typename Handler>
void CheckAndLaunch::on_report(Job* job, Signal signal, Handler handler) {
  connect(
      job, signal, this,
      [this, handler](auto... report) {
        if (!closed_) handler(report...);
      },
      Qt::QueuedConnection);
}

QString CheckAndLaunch::t(const char* key) const { return services_.translations.t(key); }

void CheckAndLaunch::set_face(Face face) {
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

void CheckAndLaunch::set_click_target(void (CheckAndLaunch::*target)()) {
  disconnect(full_check, &QPushButton::clicked, nullptr, nullptr);
  connect(full_check, &QPushButton::clicked, this, target);
}

void CheckAndLaunch::set_progress(const QString& format, int value, const QString& style) {
  progress->setValue(value);
  progress->setFormat(format);
  progress->setStyleSheet(style);
}

// "START", launching on a click, with its tooltip.
void CheckAndLaunch::offer_start() {
  enable_start_button();
  set_click_target(&CheckAndLaunch::launch_game);
  full_check->setToolTip(t(faces::LAUNCH_TOOLTIP));
}

void CheckAndLaunch::run(std::shared_ptr<BackgroundJob> job) {
  if (job_) job_->stop();
  job_ = std::move(job);
  BackgroundJob::start(job_);
}

void CheckAndLaunch::start_download_if_needed() {
  set_face(Face::wait);
  const PublishedVersion& published = services_.remote.settings().version;
  if (!should_show_full_check(published, services_.folder)) {
    check_installed_files();
    return;
  }
  const Json remote = get_remote_client_version(published);
  const std::optional<QString> local = get_local_client_version(services_.folder);
  if (versions_equal(remote, local) && !QFileInfo::exists(services_.folder.manifest())) {
    _dbg("[VERSION] Versions match but hashes missing - generating hashes");
    generate_hashes_only();
  } else {
    start_download();
  }
}

void CheckAndLaunch::check_installed_files() {
  full_check->setEnabled(false);
  bar_before_check_ = {progress->format(), progress->value(), progress->styleSheet()};
  set_progress(t(VERIFYING_TEXT), 0, faces::PROGRESS_WORKING);
  HttpRequest request =
      web_request(services_.os, services_.service,
                  services_.service.launcher_base_url + "/update/update.zip", 10, {});
  auto job = std::make_shared<RepairJob>(services_.folder, std::move(request));
  on_report(job.get(), &RepairJob::repairing, [this] {
    set_progress(t(REPAIRING_TEXT), 0, faces::PROGRESS_WORKING);
    ProgressBar::allow_placeholders(progress);
  });
  on_report(job.get(), &RepairJob::progress,
            [this](int percent) { set_download_percentage(percent); });
  on_report(job.get(), &BackgroundJob::finished, [this, checking = std::weak_ptr<RepairJob>(job)] {
    if (auto finished = checking.lock()) _on_files_checked(*finished);
  });
  on_report(job.get(), &BackgroundJob::failed, [this](const QString& message) {
    _dbg("[UPDATE] Repair failed: " + QString(message).replace('\n', ' ').toStdString());
    last_error_text = t("Error") + ": " + message;
    show_error_in_progress();
  });
  run(std::move(job));
}

void CheckAndLaunch::_on_files_checked(const RepairJob& job) {
  using Outcome = RepairJob::Report::Outcome;
  const RepairJob::Report& report = job.report();
  for (const FailedFile& file : report.failed) {
    _dbg("[UPDATE] " + QString(file.box.text).replace('\n', ' ').toStdString());
  }
  switch (report.outcome) {
    case Outcome::intact:
      set_progress(bar_before_check_.format, bar_before_check_.value, bar_before_check_.style);
      offer_start();
      return;
    case Outcome::repaired:
      for (const QString& name : report.repaired) _dbg("[UPDATE] Repaired " + name.toStdString());
      set_progress(t(faces::READY_TEXT), 100, faces::PROGRESS_WORKING);
      offer_start();
      return;
    case Outcome::refused:
      services_.boxes.warning(services_.window, report.box.title, report.box.text);
      break;
    case Outcome::unrepairable:
      show_unrepairable(report.file);
      break;
  }
  set_progress(bar_before_check_.format, bar_before_check_.value, bar_before_check_.style);
  restore_full_check();
}

void CheckAndLaunch::show_unrepairable(const QString& file) {
  _dbg("[UPDATE] Cannot repair " + file.toStdString() + ": the update package does not bring it");
  services_.boxes.warning(services_.window, QStringLiteral("Integrity Error"),
                          t(CANNOT_REPAIR) + "\n" + file + "\n\n" + t(CANNOT_REPAIR_ADVICE));
}

void CheckAndLaunch::enable_start_button() { set_face(Face::start); }

void CheckAndLaunch::restore_full_check() {
  set_face(Face::full_check);
  set_click_target(&CheckAndLaunch::start_download_if_needed);
  progress->setFormat(t(faces::IDLE_PROMPT));
}

void CheckAndLaunch::generate_hashes_only() {
  full_check->setEnabled(false);
  set_progress(t(faces::HASHING_TEXT), 0, faces::PROGRESS_WORKING);
  auto job = std::make_shared<ManifestJob>(services_.folder);
  on_report(job.get(), &BackgroundJob::finished, [this] { _on_hashes_generated(); });
  on_report(job.get(), &BackgroundJob::failed,
            [this](const QString& message) { _on_hash_generation_error(message); });
  run(std::move(job));
}

void CheckAndLaunch::_on_hashes_generated() {
  progress->setValue(100);
  progress->setFormat(t(faces::READY_TEXT));
  offer_start();
}

void CheckAndLaunch::_on_hash_generation_error(const QString& message) {
  // the bar may show only the start of it
  _dbg("[UPDATE] Creating file hashes failed: " +
       QString(message).replace('\n', ' ').toStdString());
  set_progress(t("Error") + ": " + message, 100, faces::PROGRESS_ERROR);
  // the red text stays until the next check writes the bar, so no idle prompt here
  set_face(Face::full_check);
  set_click_target(&CheckAndLaunch::start_download_if_needed);
}

void CheckAndLaunch::start_download() {
  // the package of the last update must be gone before this one writes its own
  package_removal_.wait();
  full_check->setEnabled(false);
  set_progress(t(faces::DOWNLOADING_TEXT), 0, faces::PROGRESS_WORKING);
  ProgressBar::allow_placeholders(progress);
  // the job adds the headers itself, with the installed version of the moment it runs
  HttpRequest request =
      web_request(services_.os, services_.service,
                  services_.service.launcher_base_url + "/update/update.zip", 10, {});
  auto update = std::make_shared<UpdateRun>();
  auto job = std::make_shared<UpdateJob>(services_.folder, std::move(request), update);
  on_report(job.get(), &UpdateJob::progress,
            [this](int percent) { set_download_percentage(percent); });
  on_report(job.get(), &UpdateJob::transfer, [this](qint64 done, qint64 total, qint64 rate) {
    ProgressBar::set_face_tooltip(
        progress,
        ProgressBar::download_tooltip(done, total, rate, [this](const char* k) { return t(k); }));
  });
  on_report(job.get(), &UpdateJob::extraction_step,
            [this](int percent, const QString& name) { update_extract_progress(percent, name); });
  on_report(job.get(), &BackgroundJob::failed, [this](const QString& message) {
    // worded here, so that a language switch during the download shows in it
    last_error_text = t("Error") + ": " + message;
    show_error_in_progress();
  });
  on_report(job.get(), &BackgroundJob::finished,
            [this, update = std::move(update)] { on_update_ready(update); });
  run(std::move(job));
}

void CheckAndLaunch::set_download_percentage(int percent) {
  // a body longer than announced reports more than 100; the bar keeps its value
  if (percent >= 0 && percent <= 100) progress->setValue(percent);
}

void CheckAndLaunch::update_extract_progress(int percent, const QString& filename) {
  progress->setValue(percent);
  // joined, not formatted: a member name may itself hold "%1"
  progress->setFormat(t("Extracting") + ": " + filename + " (" + QString::number(percent) + "%)");
}

void CheckAndLaunch::show_error_in_progress() {
  set_progress(last_error_text, 100, faces::PROGRESS_ERROR);
  full_check->setEnabled(true);
}

void CheckAndLaunch::on_update_ready(std::shared_ptr<UpdateRun> update) {
  progress->setValue(100);
  dots = 0;
  progress->setFormat(t(faces::HASHING_TEXT));
  dots_timer->start();
  set_face(Face::wait);
  generation_outcome_ = {GenerationOutcome::State::pending, {}};
  updated_version_ = update ? update->version() : std::nullopt;
  // the files the update just wrote were hashed as they were written
  auto job = std::make_shared<ManifestJob>(services_.folder, std::move(update));
  on_report(job.get(), &BackgroundJob::finished, [this] {
    generation_outcome_ = {GenerationOutcome::State::completed, {}};
    check_hashes_ready();
  });
  on_report(job.get(), &BackgroundJob::failed, [this](const QString& message) {
    generation_outcome_ = {GenerationOutcome::State::failed, message};
    check_hashes_ready();
  });
  run(std::move(job));
}

void CheckAndLaunch::animate_dots() {
  dots = (dots + 1) % 4;
  progress->setFormat(t(faces::HASHING_TEXT) + QString(dots, QLatin1Char('.')));
}

void CheckAndLaunch::check_hashes_ready() {
  switch (generation_outcome_.state) {
    case GenerationOutcome::State::pending:
      return;
    case GenerationOutcome::State::failed:
      dots_timer->stop();
      _on_hash_generation_error(generation_outcome_.message);
      package_removal_.start(services_.folder);
      return;
    case GenerationOutcome::State::completed:
      break;
  }
  dots_timer->stop();
  const Json remote = get_remote_client_version(services_.remote.settings().version);
  _dbg("[VERSION] Remote version from API: " + remote_version_text(remote).toStdString());
  Json recorded = remote;
  if (updated_version_) {
    // the files that are there are those of the index, whatever the configuration says
    _dbg("[VERSION] Version of the update index: " + updated_version_->toStdString());
    recorded = Json(updated_version_->toStdString());
  }
  if (!is_empty_remote_version(recorded)) {
    _dbg("[VERSION] Updating local version to: " + remote_version_text(recorded).toStdString());
    set_local_client_version(recorded, services_.folder);
    emit local_version_changed();
  } else {
    _dbg("[VERSION] No remote version available, skipping update");
  }
  emit update_completed();
  offer_start();
  progress->setFormat(t(faces::READY_TEXT));
  package_removal_.start(services_.folder);
}

bool CheckAndLaunch::verify_update_hashes() {
  const ManifestVerdict verdict = kelvanor::verify_update_hashes(services_.folder);
  if (!verdict.ok) services_.boxes.warning(services_.window, verdict.title, verdict.text);
  return verdict.ok;
}

bool CheckAndLaunch::start_game_process() {
  const std::optional<GameStartFailure> failure = services_.games.start_game_process();
  if (!failure) return true;
  if (failure->kind == GameStartFailure::Kind::warning) {
    services_.boxes.warning(services_.window, failure->title, failure->text);
  } else {
    services_.boxes.critical(services_.window, failure->title, failure->text);
  }
  return false;
}

void CheckAndLaunch::launch_game() {
  set_face(Face::wait);
  // the window keeps painting while every core reads the files
  auto job = std::make_shared<VerificationJob>(services_.folder);
  on_report(job.get(), &BackgroundJob::finished,
            [this, verifying = std::weak_ptr<VerificationJob>(job)] {
              if (auto finished = verifying.lock()) _on_verified(finished->verdict());
            });
  run(std::move(job));
}

void CheckAndLaunch::_on_verified(const ManifestVerdict& verdict) {
  if (!verdict.ok) services_.boxes.warning(services_.window, verdict.title, verdict.text);
  if (!verdict.ok || !start_game_process()) {
    restore_full_check();
    return;
  }
  emit game_started();
  QTimer::singleShot(5000, Qt::PreciseTimer, this, &CheckAndLaunch::enable_start_button);
}

}  // namespace kelvanor
