// What the check-and-launch controller asks of the game service. The interface is a
// stand-in that goes away once starting the game is part of the window; until then the
// placeholder below keeps the window usable.
#pragma once

namespace kelvanor {

class Launcher;

class GameProcessSeam {
 public:
  virtual ~GameProcessSeam() = default;
  // On failure it has shown its own box.
  virtual bool start_game_process() = 0;
};

struct ControllerSeams {
  GameProcessSeam* game = nullptr;
};

class PlaceholderGame final : public GameProcessSeam {
 public:
  explicit PlaceholderGame(Launcher& window) : window_(window) {}
  bool start_game_process() override;

 private:
  Launcher& window_;
};

}  // namespace kelvanor
