// The game's options, each applied by importing a ready-made registry file.
#pragma once

#include <QString>
#include <QStringList>

namespace kelvanor {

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

}  // namespace kelvanor
