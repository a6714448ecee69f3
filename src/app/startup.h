// The process entry: elevation, the single-instance guard, the window and the event loop.
#pragma once

#include <functional>

#include "ui/launcher.h"

namespace kelvanor {

struct StartupDeps {
  LauncherDeps launcher;
  // The running launcher's version and the key its own update must be signed with; an
  // empty key: the launcher does not update itself.
  QString launcher_version;
  QString signing_key;
  // Runs once the window is up and forced to the front, before the event loop.
  std::function<void(Launcher&)> after_show;
  // Ends the process with the loop's status. The program ends at once, so that no
  // abandoned download or generation thread can outlive the objects it reports to.
  std::function<void(int)> end_process;
};

// Returns the process's exit status.
int run_startup(int& argc, char** argv, StartupDeps deps);

}  // namespace kelvanor
