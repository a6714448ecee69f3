#include "ui/seams.h"

#include "ui/launcher.h"
#include "ui/message_boxes.h"

namespace kelvanor {

void PlaceholderServices::download_update(Launcher& window) {
  window.post_download_failure(QStringLiteral("Updates are not available in this build"));
}

std::optional<QString> PlaceholderServices::save_update_hashes() {
  return QStringLiteral("The hash manifest is not available in this build");
}

bool PlaceholderServices::verify_update_hashes() { return true; }

bool PlaceholderServices::start_game_process() {
  window_.boxes().critical(&window_, QStringLiteral("Error"),
                           QStringLiteral("Failed to start main.exe\nStarting the game is not "
                                          "available in this build"));
  return false;
}

}  // namespace kelvanor
