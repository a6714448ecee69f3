#include "app/startup.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QIcon>
#include <QTimer>
#include <string>
#include <vector>

#include "base/dbg.h"
#include "app/program_swap.h"
#include "app/self_update.h"
#include "app/single_instance.h"
#include "platform/file_system.h"
#include "ui/message_boxes.h"

namespace kelvanor {

namespace {

void bring_forward(QWidget& window) {
  window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window.raise();
  window.activateWindow();
}

// Runs the window's close, and with it the shutdown that ends the games, when the
// application ends without it. Windows can end the application while the window waits
// hidden in the tray: a close sent to the tray icon's window (taskkill, an installer, the
// end of the session) ends Qt's application, which closes only visible windows.
class CloseBeforeQuit : public QObject {
 public:
  explicit CloseBeforeQuit(QWidget& window) : window_(window) {
    window.installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
      if (!closed_) window_.close();
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Close) closed_ = true;
    return false;
  }

 private:
  QWidget& window_;
  bool closed_ = false;
};

// What an update of the launcher left: the program it replaced, which ran until then.
void remove_replaced_program(const std::string& program) {
  if (platform::entry_kind(old_program_path(program)) == platform::EntryKind::missing) return;
  if (const platform::Status removed = remove_old_program(program); !removed) {
    _dbg("[UPDATE] " + old_program_path(program) +
         " cannot be removed yet: " + removed.error.message);
    return;
  }
  _dbg("[UPDATE] Removed " + old_program_path(program) + ", the launcher before its update");
}

void start_self_update(Launcher& window, platform::Platform& os, const StartupDeps& deps,
                       const std::vector<std::string>& arguments) {
  const std::string program = os.executable_path();
  remove_replaced_program(program);
  if (deps.signing_key.isEmpty()) return;
  SelfUpdateSetup setup;
  setup.update.folder = deps.launcher.folder;
  // the package's own request: the same trust, proxy and headers
  setup.update.package_request =
      web_request(os, deps.launcher.service,
                  deps.launcher.service.launcher_base_url + "/update/update.zip", 10, {});
  setup.update.key = deps.signing_key;
  setup.update.running_version = deps.launcher_version;
  setup.update.program = QString::fromStdString(program);
  setup.update.now = QDateTime::currentDateTimeUtc();
  setup.arguments = arguments;
  setup.working_folder = QDir::currentPath();
  new SelfUpdate(window, os, std::move(setup), platform_program_start(os));
}

}  // namespace

int run_startup(int& argc, char** argv, StartupDeps deps) {
  // the game folder is the working folder, which the launcher never changes
  deps.launcher.folder = GameFolder();
  platform::Platform& os = *deps.launcher.platform;
  std::vector<std::string> arguments = os.command_line_arguments();
  if (arguments.empty()) arguments.assign(argv, argv + argc);
  if (!os.is_user_an_admin()) {
    run_as_admin(os, arguments);
    return 0;
  }
  _dbg("[ADMIN] Running with admin privileges");

  // nothing here draws with OpenGL: without this, showing the translucent window loads the
  // whole OpenGL stack
  QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
  // The program tells Windows it scales itself on every monitor; without Qt's scaling
  // the card would come out in device pixels, tiny at 150 %. Only before the application.
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  // whole factors: at 150 % (drawn at 200 %) Qt 5 draws small text with broken stems
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
  QApplication app(argc, argv);
  app.setWindowIcon(QIcon(deps.launcher.folder.image("logo.ico")));

  const platform::MutexResult mutex = os.create_named_mutex(INSTANCE_MUTEX_NAME);
  if (mutex.last_error == platform::ALREADY_EXISTS_ERROR) {
    if (find_existing_launcher(os)) {
      _dbg("[MUTEX] Existing launcher brought to front");
      return 0;
    }
    deps.launcher.boxes->warning(
        nullptr, platform::LAUNCHER_WINDOW_TITLE,
        "The launcher is already running but minimized to the system tray.\n\n"
        "Please check your system tray icons in the taskbar.");
    return 0;
  }

  Launcher window(deps.launcher);
  CloseBeforeQuit close_before_quit(window);
  window.show();
  QApplication::processEvents();
  bring_forward(window);
  QApplication::processEvents();

  // raising our own window is a courtesy: whatever fails here, the window is up
  if (platform::WindowHandle own = os.find_window(platform::LAUNCHER_WINDOW_TITLE)) {
    platform::force_to_front(os, own, platform::ShowCommand::show_normal);
  }
  QTimer::singleShot(500, &window, [&window] { window.activateWindow(); });
  start_self_update(window, os, deps, arguments);

  if (deps.after_show) deps.after_show(window);
  const int status = QApplication::exec();
  if (deps.end_process) deps.end_process(status);
  return status;
}

}  // namespace kelvanor
