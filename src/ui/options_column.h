// The game options of the left column: full screen or window, resolution and sound. Each
// change is applied through its registry file and saved in the settings file.
#pragma once

#include <QObject>

#include "base/game_folder.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;

namespace kelvanor {

class GameOptions;
class SettingsFile;
class Translations;

class OptionsColumn : public QObject {
  Q_OBJECT

 public:
  struct Services {
    GameOptions& options;
    SettingsFile& settings;
    const Translations& translations;
    GameFolder folder;
  };

  // Lays out the options at the end of `column`, showing the saved choices without
  // applying them.
  OptionsColumn(QVBoxLayout* column, Services services, QObject* parent = nullptr);

  void sync_window_modes(QCheckBox* changed);
  // The current choices into the settings file.
  void save_config();
  // The saved resolution and sound, applied; the first step of restoring the settings.
  void apply_loaded_choices();
  // The saved window mode, applied; the last step.
  void apply_loaded_window_mode();

  // The re-text pass sets these at different points of its order.
  void retext_labels();
  void retext_choices();

 private:
  Services services_;
  QCheckBox* fullscreen_cb;
  QCheckBox* windowed_cb;
  QLabel* res_label;
  QComboBox* resolution;
  QLabel* sound_label;
  QComboBox* sound_combo;
};

}  // namespace kelvanor
