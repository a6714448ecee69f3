#include "ui/seams.h"

#include "ui/launcher.h"
#include "ui/message_boxes.h"

namespace kelvanor {

bool PlaceholderServices::should_show_full_check() { return true; }

Json PlaceholderServices::get_remote_client_version() {
  auto it = window_.remote_config.find("client_version");
  return it == window_.remote_config.end() ? Json() : *it;
}

std::optional<QString> PlaceholderServices::get_local_client_version() { return std::nullopt; }

void PlaceholderServices::set_local_client_version(const Json&) {}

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
