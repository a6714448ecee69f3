#include "ui/launcher.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "base/atomic_file.h"
#include "base/dbg.h"
#include "game/game_processes.h"
#include "info/remote_config.h"
#include "platform/window_front.h"
#include "ui/account_box.h"
#include "ui/launcher_features.h"
#include "ui/message_boxes.h"
#include "ui/options_column.h"
#include "update/manifest_state.h"
#include "update/package.h"
#include "update/version_tracking.h"

namespace kelvanor {

namespace {
// Only one launcher runs at a time, so a temporary of ours that exists now was left by a
// run that ended in the middle of a write.
void remove_stale_temporaries_of_written_files(const GameFolder& folder) {
  const std::pair<QString, const char*> written[] = {{folder.settings(), "[CONFIG]"},
                                                     {folder.version_file(), "[VERSION]"},
                                                     {folder.manifest(), "[UPDATE]"},
                                                     {folder.package_state(), "[UPDATE]"},
                                                     {folder.package(), "[UPDATE]"}};
  for (const auto& [file, tag] : written) {
    for (const StaleTemporary& stale : remove_stale_temporaries(file)) {
      const std::string name = stale.path.toStdString();
      _dbg(std::string(tag) +
           (stale.error ? " Cannot remove the temporary file " + name +
                              " left by an interrupted write: " + stale.error->toStdString()
                        : " Removed the temporary file " + name + " left by an interrupted write"));
    }
  }
  remove_stale_staging(folder.root());
}
}  // namespace

Launcher::Launcher(LauncherDeps deps)
    : QWidget(nullptr),
      os_(*deps.platform),
      boxes_(*deps.boxes),
      features_(std::make_unique<Features>(os_, std::move(deps.service), std::move(deps.folder))),
      remote_config(new RemoteConfig(
          os_, features_->service,
          [folder = features_->folder] { return get_request_headers(folder); }, this)),
      games_(new GameProcesses(os_, features_->folder, this)) {
  remove_stale_temporaries_of_written_files(features_->folder);
  fetch_first_remote_config();
  set_frame();
  start_position_timer();
  create_tray_icon();
  load_settings_and_language();
  setup_ui();
  start_services();
  apply_translations();
  attach_hotkey();
  apply_loaded_config();
  start_fade_in();
}

QString Launcher::t(const QString& key) const { return features_->translations.t(key); }

void Launcher::fetch_first_remote_config() {
  remote_config->setObjectName("remote_config");
  remote_config->replace(remote_config->fetch_remote_config());
}

void Launcher::set_frame() {
  setWindowFlags(Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(650, 490);
  setWindowTitle(platform::LAUNCHER_WINDOW_TITLE);
  setWindowIcon(QIcon(features_->folder.image("logo.ico")));
}

void Launcher::start_position_timer() {
  position_timer = new QTimer(this);
  position_timer->setObjectName("position_timer");
  position_timer->setInterval(500);
  connect(position_timer, &QTimer::timeout, this, &Launcher::position_version_label);
  position_timer->start();
}

void Launcher::create_tray_icon() {
  tray_icon = new QSystemTrayIcon(QIcon(features_->folder.image("logo.ico")), this);
  tray_icon->setObjectName("tray_icon");
  tray_icon->setToolTip(t("Launcher"));
  auto* tray_menu = new QMenu(this);
  restore_action = tray_menu->addAction(t("Restore Launcher"));
  restore_action->setObjectName("restore_action");
  exit_action = tray_menu->addAction(t("Exit"));
  exit_action->setObjectName("exit_action");
  tray_icon->setContextMenu(tray_menu);
  connect(tray_icon, &QSystemTrayIcon::activated, this, &Launcher::on_tray_activated);
  connect(restore_action, &QAction::triggered, this, &Launcher::show_normal_from_tray);
  connect(exit_action, &QAction::triggered, this, &QWidget::close);
  tray_icon->show();
}

// The social links are those of the first document: a refresh leaves the row as built.
void Launcher::load_settings_and_language() {
  features_->settings.load_config();
  features_->social_urls = remote_config->settings().social;
  features_->translations.replace(load_translations(
      features_->settings.text("lang").value_or(QStringLiteral("EN")), features_->folder));
}

void Launcher::attach_hotkey() {
  features_->_hotkey =
      std::make_unique<GlobalHotkeyFilter>(os_, [this] { games_->_on_shift_f12(); });
  _dbg("[HK] Hotkey handler attached");
}

// the controller's destructor tells a running job to stop; its later reports go nowhere
Launcher::~Launcher() = default;

bool Launcher::game_running() const {
  for (const GameProcess& game : games_->game_procs()) {
    if (game.process && game.process->is_running()) return true;
  }
  return false;
}

void Launcher::apply_loaded_config() {
  options_->apply_loaded_choices();
  account_box_->load_account();
  options_->apply_loaded_window_mode();
}

void Launcher::on_game_started() {
  hide();
  if (tray_icon->isVisible()) {
    boxes_.tray_message(*tray_icon, t("Launcher minimized"),
                        t("Your launcher has been minimized to tray."),
                        QSystemTrayIcon::Information, 5000);
  }
}

}  // namespace kelvanor
