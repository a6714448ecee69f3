#include "ui/seams.h"

#include "ui/launcher.h"
#include "ui/message_boxes.h"

namespace kelvanor {

bool PlaceholderGame::start_game_process() {
  window_.boxes().critical(&window_, QStringLiteral("Error"),
                           QStringLiteral("Failed to start main.exe\nStarting the game is not "
                                          "available in this build"));
  return false;
}

}  // namespace kelvanor
