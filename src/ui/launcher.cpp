#include "ui/launcher.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "base/atomic_file.h"
#include "base/dbg.h"
#include "info/remote_config.h"
#include "info/server_info.h"
#include "platform/window_front.h"
#include "ui/account_box.h"
#include "ui/message_boxes.h"
#include "ui/options_column.h"
#include "update/manifest_state.h"
#include "update/package.h"

namespace kelvanor {

namespace {
const char* const APP_ICON = "Launcher/images/logo.ico";

// Only one launcher runs at a time, so a temporary of ours that exists now was left by a
// run that ended in the middle of a write.
void remove_stale_temporaries_of_written_files() {
  const std::pair<QString, const char*> written[] = {
      {QStringLiteral("Launcher/config.json"), "[CONFIG]"},
      {QStringLiteral("Launcher/version.txt"), "[VERSION]"},
      {MANIFEST_FILE, "[UPDATE]"}};
  for (const auto& [file, tag] : written) {
    for (const StaleTemporary& stale : remove_stale_temporaries(file)) {
      const std::string name = stale.path.toStdString();
      _dbg(std::string(tag) +
           (stale.error ? " Cannot remove the temporary file " + name +
                              " left by an interrupted write: " + stale.error->toStdString()
                        : " Removed the temporary file " + name + " left by an interrupted write"));
    }
  }
  remove_stale_staging(QStringLiteral("."));
}
}  // namespace

Launcher::Launcher(LauncherDeps deps)
    : QWidget(nullptr),
      os_(*deps.platform),
      boxes_(*deps.boxes),
      service_(std::move(deps.service)),
      game_options_(os_, translations),
      account_store_(os_),
      remote_config(new RemoteConfig(os_, service_, this)),
      games_(new GameProcesses(os_, this)) {
  remove_stale_temporaries_of_written_files();
  remote_config->setObjectName("remote_config");
  remote_config->replace(remote_config->fetch_remote_config());

  setWindowFlags(Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(650, 490);
  setWindowTitle(platform::LAUNCHER_WINDOW_TITLE);
  setWindowIcon(QIcon(APP_ICON));

  position_timer = new QTimer(this);
  position_timer->setObjectName("position_timer");
  position_timer->setInterval(500);
  connect(position_timer, &QTimer::timeout, this, &Launcher::position_version_label);
  position_timer->start();

  tray_icon = new QSystemTrayIcon(QIcon(APP_ICON), this);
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

  settings_.load_config();
  social_urls = social_addresses(remote_config->document());
  translations.replace(load_translations(settings_.text("lang").value_or(QStringLiteral("EN"))));

  setup_ui();
  apply_translations();
  _hotkey = std::make_unique<GlobalHotkeyFilter>(os_, [this] { games_->_on_shift_f12(); });
  _dbg("[HK] Hotkey handler attached");
  apply_loaded_config();
  start_fade_in();
}

// the controller's destructor tells a running job to stop; its later reports go nowhere
Launcher::~Launcher() = default;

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
