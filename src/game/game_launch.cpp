// Starting the game client "main.exe", and ending every started game at close.
#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <exception>

#include "app/dbg.h"
#include "ui/launcher.h"
#include "ui/message_boxes.h"

namespace kelvanor {

namespace {
const QString GAME_PROGRAM = QStringLiteral("main.exe");
constexpr std::chrono::milliseconds END_DEADLINE{3000};
}  // namespace

bool Launcher::start_game_process() {
  if (!QFileInfo::exists(GAME_PROGRAM)) {
    boxes_.warning(this, "Error", "main.exe not found!");
    return false;
  }
  const QString folder = QDir::toNativeSeparators(QDir::currentPath());
  const QString program = QDir::toNativeSeparators(QDir::current().absoluteFilePath(GAME_PROGRAM));
  try {
    platform::StartedProcess started =
        os_.start_process(program.toStdString(), GAME_PROGRAM.toStdString(), folder.toStdString());
    if (!started.status || !started.process) {
      throw std::runtime_error(started.status.error.message);
    }
    game_procs.push_back({started.process->pid(), started.process});
    _dbg("[GAME] Launched PID=" + std::to_string(started.process->pid()));
    return true;
  } catch (const std::exception& error) {
    boxes_.critical(this, "Error", "Failed to start main.exe\n" + QString::fromStdString(error.what()));
    return false;
  }
}

void Launcher::terminate_game_processes() {
  using Clock = std::chrono::steady_clock;
  // every failure here is passed over: the close goes on whatever a game does
  for (GameProcess& game : game_procs) {
    try {
      if (game.process && game.process->is_running()) game.process->terminate();
    } catch (...) {
    }
  }
  // one deadline for all, however many games run
  const Clock::time_point deadline = Clock::now() + END_DEADLINE;
  for (GameProcess& game : game_procs) {
    try {
      if (!game.process || !game.process->is_running()) continue;
      const auto remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      const bool ended = remaining.count() > 0 &&
                         game.process->wait(static_cast<std::uint32_t>(remaining.count())).outcome ==
                             platform::WaitOutcome::ended;
      // a wait that ran out or failed leaves the game to the kill
      if (!ended && game.process->is_running()) game.process->kill();
    } catch (...) {
    }
  }
}

}  // namespace kelvanor
