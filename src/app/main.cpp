#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "platform/platform.h"
#include "ui/message_boxes.h"
#include "update/publication.h"

int main(int argc, char** argv) {
  kelvanor::QtMessageBoxes boxes;
  kelvanor::StartupDeps deps;
  deps.launcher.platform = &kelvanor::platform::native_platform();
  deps.launcher.boxes = &boxes;
  deps.launcher.service = {QStringLiteral(KELVANOR_LAUNCHER_BASE_URL),
                           QStringLiteral(KELVANOR_SITE_BASE_URL),
                           QStringLiteral(KELVANOR_CA_BUNDLE), KELVANOR_CONFIG_REFRESH_MS};
  deps.launcher_version = QStringLiteral(KELVANOR_LAUNCHER_VERSION);
  deps.signing_key = kelvanor::built_in_signing_key();
  deps.end_process = [](int status) {
    std::fflush(nullptr);
    std::_Exit(status);
  };
  return kelvanor::run_startup(argc, argv, deps);
}
