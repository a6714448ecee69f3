#include "game/game_processes.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>

#include "base/dbg.h"
#include "game/window_recall.h"

namespace kelvanor {

namespace {
constexpr std::chrono::milliseconds END_DEADLINE{3000};
}  // namespace

GameProcesses::GameProcesses(platform::Platform& os, GameFolder folder, QObject* parent)
    : QObject(parent), os_(os), folder_(std::move(folder)) {
  setObjectName("game_processes");
}

std::optional<GameStartFailure> GameProcesses::start_game_process() {
  const QFileInfo game(folder_.game_program());
  if (!game.exists()) {
    return GameStartFailure{GameStartFailure::Kind::warning, "Error", "main.exe not found!"};
  }
  const QString folder = QDir::toNativeSeparators(folder_.absolute_root());
  const QString program = QDir::toNativeSeparators(game.absoluteFilePath());
  platform::StartedProcess started =
      os_.start_process(program.toStdString(), game.fileName().toStdString(), folder.toStdString());
  if (!started.status || !started.process) {
    return GameStartFailure{
        GameStartFailure::Kind::critical, "Error",
        "Failed to start main.exe\n" + QString::fromStdString(started.status.error.message)};
  }
  game_procs_.push_back({started.process->pid(), started.process});
  _dbg("[GAME] Launched PID=" + std::to_string(started.process->pid()));
  return std::nullopt;
}

void GameProcesses::terminate_game_processes() {
  using Clock = std::chrono::steady_clock;
  // a failure here is passed over: the close goes on whatever a game does
  for (GameProcess& game : game_procs_) {
    if (game.process && game.process->is_running()) game.process->terminate();
  }
  // one deadline for all, however many games run
  const Clock::time_point deadline = Clock::now() + END_DEADLINE;
  for (GameProcess& game : game_procs_) {
    if (!game.process || !game.process->is_running()) continue;
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const bool ended = remaining.count() > 0 &&
                       game.process->wait(static_cast<std::uint32_t>(remaining.count())).outcome ==
                           platform::WaitOutcome::ended;
    // a wait that ran out or failed leaves the game to the kill
    if (!ended && game.process->is_running()) game.process->kill();
  }
}

void GameProcesses::_on_shift_f12() {
  _dbg("[HK] F11 pressed");
  _dbg("[HK] Handler started: restore all launched game windows");
  int raised = 0;
  for (const GameProcess& game : game_procs_) {
    const std::string pid = std::to_string(game.pid);
    if (game.process && game.process->is_running()) {
      _dbg("[RESTORE] Try PID=" + pid);
      if (bring_process_to_front(os_, game.pid)) {
        ++raised;
      } else {
        _dbg("[RESTORE] PID=" + pid + ": не удалось поднять окно.");
      }
    } else {
      _dbg("[RESTORE] Пропуск PID=" + pid + " (процесс завершён)");
    }
  }
  _dbg("[RESTORE] Готово. Поднято окон: " + std::to_string(raised));
}

}  // namespace kelvanor
