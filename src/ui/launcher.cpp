#include "ui/launcher.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/single_instance.h"
#include "app/dbg.h"
#include "game/hotkey.h"
#include "info/server_info.h"
#include "ui/message_boxes.h"
#include "ui/worker.h"
#include "update/atomic_file.h"
#include "update/manifest_state.h"

namespace kelvanor {

namespace {
const char* const APP_ICON = "Launcher/images/logo.ico";

// Only one launcher runs in a game folder, so a temporary of ours that exists now was
// left by a run that ended in the middle of a write.
void remove_stale_temporaries_of_written_files() {
  const std::pair<QString, const char*> written[] = {{QStringLiteral("Launcher/config.json"), "[CONFIG]"},
                                                     {QStringLiteral("Launcher/version.txt"), "[VERSION]"},
                                                     {MANIFEST_FILE, "[UPDATE]"}};
  for (const auto& [file, tag] : written) {
    for (const StaleTemporary& stale : remove_stale_temporaries(file)) {
      const std::string name = stale.path.toStdString();
      _dbg(std::string(tag) + (stale.error ? " Cannot remove the temporary file " + name +
                                                 " left by an interrupted write: " + stale.error->toStdString()
                                           : " Removed the temporary file " + name + " left by an interrupted write"));
    }
  }
}
}  // namespace

Launcher::Launcher(LauncherDeps deps)
    : QWidget(nullptr),
      os_(*deps.platform),
      boxes_(*deps.boxes),
      service_(std::move(deps.service)),
      link_(std::make_shared<WindowLink>(*this)) {
  game_procs.clear();
  remove_stale_temporaries_of_written_files();
  remote_config = fetch_remote_config();

  setWindowFlags(Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(650, 490);
  setWindowTitle(LAUNCHER_WINDOW_TITLE);
  setWindowIcon(QIcon(APP_ICON));

  position_timer = new QTimer(this);
  position_timer->setInterval(500);
  connect(position_timer, &QTimer::timeout, this, &Launcher::position_version_label);
  position_timer->start();

  _maybe_drag = false;
  _press_pos = QPoint();

  tray_icon = new QSystemTrayIcon(QIcon(APP_ICON), this);
  tray_icon->setToolTip(t("Launcher"));
  auto* tray_menu = new QMenu(this);
  restore_action = tray_menu->addAction(t("Restore Launcher"));
  exit_action = tray_menu->addAction(t("Exit"));
  tray_icon->setContextMenu(tray_menu);
  connect(tray_icon, &QSystemTrayIcon::activated, this, &Launcher::on_tray_activated);
  connect(restore_action, &QAction::triggered, this, &Launcher::show_normal_from_tray);
  connect(exit_action, &QAction::triggered, this, &QWidget::close);
  tray_icon->show();

  config_path = QStringLiteral("Launcher/config.json");
  config = load_config();
  social_urls = social_addresses(remote_config);
  const auto lang = config.find("lang");
  translations.replace(
      load_translations(lang != config.end() && lang->is_string()
                            ? QString::fromStdString(lang->get<std::string>())
                            : QStringLiteral("EN")));

  dots_timer = new QTimer(this);
  dots_timer->setInterval(500);
  connect(dots_timer, &QTimer::timeout, this, &Launcher::animate_dots);
  wait_timer = new QTimer(this);
  wait_timer->setInterval(500);
  connect(wait_timer, &QTimer::timeout, this, &Launcher::check_hashes_ready);

  setup_ui();
  apply_translations();
  _hotkey = std::make_unique<GlobalHotkeyFilter>(os_, [this] { _on_shift_f12(); });
  _dbg("[HK] Hotkey handler attached");
  apply_loaded_config();
  start_fade_in();
}

// background jobs outlive the window: from here on their reports go nowhere
Launcher::~Launcher() { link_->cut(); }

}  // namespace kelvanor
