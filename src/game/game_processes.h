// The game clients this launcher started: starting "main.exe", bringing their windows to
// the front on F11, and ending them all at close.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/game_folder.h"
#include "platform/platform.h"

namespace kelvanor {

struct GameProcess {
  std::uint32_t pid = 0;
  // kept for the whole run: entries are never removed, ended processes included
  std::shared_ptr<platform::ChildProcess> process;
};

// Why a start did not happen: the box the player sees.
struct GameStartFailure {
  enum class Kind { warning, critical };
  Kind kind = Kind::warning;
  QString title;
  QString text;
};

class GameProcesses : public QObject {
  Q_OBJECT

 public:
  GameProcesses(platform::Platform& os, GameFolder folder, QObject* parent = nullptr);

  // Starts "main.exe" of the game folder, there, without arguments.
  std::optional<GameStartFailure> start_game_process();
  // Asks every running game to end, then ends those still running at one shared deadline.
  void terminate_game_processes();
  // F11: one window of every running game to the front.
  void _on_shift_f12();

  const std::vector<GameProcess>& game_procs() const { return game_procs_; }

 private:
  platform::Platform& os_;
  const GameFolder folder_;
  std::vector<GameProcess> game_procs_;
};

}  // namespace kelvanor
