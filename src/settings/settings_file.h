// "Launcher/config.json": the player's choices, loaded once and written back whole after
// every change. Members the launcher does not know are carried along in place.
#pragma once

#include <QString>
#include <optional>

#include "base/game_folder.h"
#include "base/json.h"

namespace kelvanor {

// What the options column shows, as it is saved.
struct GameChoices {
  QString resolution;
  int sound_index = 0;
  QString sound;
  bool fullscreen = false;
  bool windowed = false;
};

class SettingsFile {
 public:
  explicit SettingsFile(QString path = GameFolder().settings());

  // The document of the file; an empty object when it is missing or not a JSON object.
  Json load_config();
  // Records the choices in the document and writes it whole; a failure is logged.
  void save_config(const GameChoices& choices);

  const Json& config() const { return config_; }
  void set(const char* name, Json value);

  // Members read as the launcher expects them, whatever type the file gives.
  bool contains(const char* name) const { return config_.contains(name); }
  std::optional<QString> text(const char* name) const;
  std::optional<long long> whole_number(const char* name) const;
  // Anything but false, 0, null and empty counts as true.
  bool truthy(const char* name) const;

 private:
  QString config_path_;
  Json config_ = Json::object();
};

}  // namespace kelvanor
