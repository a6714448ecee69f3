// The launcher's own update at start-up: the new program, once downloaded and checked,
// takes the running program's place and is started as it was; this launcher then ends
// through its ordered shutdown. Any failure keeps it running as it is.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "update/launcher_update.h"

namespace kelvanor {

class Launcher;

// Starts `program` with `command_line` in `folder`: the platform's process start, which a
// test replaces.
using ProgramStart = std::function<platform::Status(
    const std::string& program, const std::string& command_line, const std::string& folder)>;

struct SelfUpdateSetup {
  LauncherUpdateSetup update;
  std::vector<std::string> arguments;  // the running program's, its own path first
  QString working_folder;
};

// The platform's own start, which keeps nothing of the process it started.
ProgramStart platform_program_start(platform::Platform& os);

// Puts the checked program beside setup.update.program in its place, lets go of the
// single-instance guard and starts it with the same arguments in the same folder. True:
// the new launcher runs, and this one must end. False: the running program's file is back
// under its name, nothing of the update remains beside it, the guard is taken again, and a
// log line says why.
bool replace_and_start(platform::Platform& os, const SelfUpdateSetup& setup,
                       const LauncherUpdateCheck& ready, const ProgramStart& start);

// Looks for a new launcher on a thread of its own; once one is ready and no game that
// `window` started runs, replaces the program and closes the window. Lives as a child
// of the window.
class SelfUpdate : public QObject {
  Q_OBJECT

 public:
  SelfUpdate(Launcher& window, platform::Platform& os, SelfUpdateSetup setup, ProgramStart start);

 private:
  void _on_checked();

  Launcher& window_;
  platform::Platform& os_;
  const SelfUpdateSetup setup_;
  const ProgramStart start_;
  std::shared_ptr<LauncherUpdateJob> job_;
};

}  // namespace kelvanor
