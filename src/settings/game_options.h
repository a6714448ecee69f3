// The game's options, each applied by importing a ready-made registry file.
#pragma once

#include <QString>
#include <QStringList>

#include "base/game_folder.h"

namespace kelvanor {

namespace platform {
class Platform;
}
class Translations;

// The resolution names of "Launcher/resolutions" ("{w}x{h}.reg", the ending in lower
// case), by width and then height; names that are not "{w}x{h}" follow in name order.
QStringList sorted_resolutions(const QStringList& entry_names);

// The resolution list of a folder: every entry whose name ends in ".reg", hidden ones
// too; the single "800x600" when the folder does not exist.
QStringList resolution_list(const QString& folder);

struct SoundMode {
  const char* key;  // the item's text, through the translation
  const char* music;
  const char* sounds;
};

inline constexpr SoundMode SOUND_MODES[] = {{"Sounds/Music OFF", "MusicOFF", "SoundsOFF"},
                                            {"Sounds/Music ON", "MusicON", "SoundsON"},
                                            {"Only Music ON", "MusicON", "SoundsOFF"},
                                            {"Only Sounds ON", "MusicOFF", "SoundsON"}};

// The resolutions the options offer: those of "Launcher/resolutions", or "800x600" alone
// when the folder is missing.
QStringList resolution_choices(const GameFolder& folder = GameFolder());

// Each option is a ready-made registry file, imported with the system's tool.
class GameOptions {
 public:
  GameOptions(platform::Platform& os, const Translations& translations,
              GameFolder folder = GameFolder());

  // A missing file imports nothing; what the tool makes of a file is not checked.
  void import_registry_file(const QString& path);
  void apply_resolution(const QString& name);
  // A sound mode by its text, in English or in the current language.
  void apply_sound_settings(const QString& value);
  void run_reg(const QString& name);       // "Launcher/sounds/{name}.reg"
  void run_reg_file(const QString& name);  // "Launcher/{name}.reg"

 private:
  platform::Platform& os_;
  const Translations& translations_;
  const GameFolder folder_;
};

}  // namespace kelvanor
