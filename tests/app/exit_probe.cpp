// The program's own exit path, for a test to watch from outside: starts like the
// launcher, clicks FULL CHECK, and closes the window while the download or the manifest
// generation is still running.
//   exit_probe ORIGIN CA_BUNDLE CLOSE_AFTER_MS
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "platform/platform.h"
#include "ui/message_boxes.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  kelvanor::QtMessageBoxes boxes;
  kelvanor::StartupDeps deps;
  deps.launcher.platform = &kelvanor::platform::native_platform();
  deps.launcher.boxes = &boxes;
  deps.launcher.service.launcher_base_url = argv[1];
  deps.launcher.service.site_base_url = argv[1];
  deps.launcher.service.ca_bundle = argv[2];
  const int close_after = std::atoi(argv[3]);
  deps.after_show = [close_after](kelvanor::Launcher& window) {
    emit window.findChild<QPushButton*>("full_check")->clicked();
    QTimer::singleShot(close_after, &window, &QWidget::close);
  };
  deps.end_process = [](int status) {
    std::fflush(nullptr);
    std::_Exit(status);
  };
  int app_argc = 1;
  return kelvanor::run_startup(app_argc, argv, deps);
}
