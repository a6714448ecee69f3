// Full screen or window, resolution and sound: the widgets of the settings column and the
// registry files they import.
#include "settings/game_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "platform/platform.h"
#include "ui/launcher.h"

namespace kelvanor {

namespace {

const QString CHECK_BOX_STYLE =
    "QCheckBox::indicator { width: 18px; height: 18px; } QCheckBox { font-size: 13px; }";
const QString OPTION_COMBO_STYLE =
    "QComboBox { background-color: #f5f5f5; padding: 6px; border-radius: 10px; font-size: 13px; } "
    "QComboBox::drop-down { border: 0px; } "
    "QComboBox QAbstractItemView { border: 1px solid #aaa; background-color: #fff; font-size: 13px; } "
    "QComboBox QAbstractItemView::item { color: #666666; min-height: 24px; padding: 2px 4px; } "
    "QComboBox QAbstractItemView::item:selected { color: black; background-color: #e0e0e0; "
    "font-weight: bold; }";

struct Size {
  long long width;
  long long height;
};

std::optional<Size> size_of(const QString& name) {
  const QStringList pieces = name.split(QLatin1Char('x'));
  if (pieces.size() < 2) return std::nullopt;
  bool width_ok = false, height_ok = false;
  const long long width = pieces[0].toLongLong(&width_ok);
  const long long height = pieces[1].toLongLong(&height_ok);
  if (!width_ok || !height_ok) return std::nullopt;
  return Size{width, height};
}

QComboBox* option_combo(const char* name) {
  auto* combo = new QComboBox;
  combo->setObjectName(name);
  combo->setEditable(false);
  combo->setFixedSize(180, 32);
  combo->setStyleSheet(OPTION_COMBO_STYLE);
  return combo;
}

QVBoxLayout* labelled(QWidget* label, QWidget* field) {
  auto* box = new QVBoxLayout;
  box->addWidget(label);
  box->addWidget(field);
  return box;
}

}  // namespace

QStringList sorted_resolutions(const QStringList& entry_names) {
  QStringList names;
  for (const QString& entry : entry_names) {
    if (entry.endsWith(QLatin1String(".reg"))) names.append(entry.chopped(4));
  }
  std::sort(names.begin(), names.end());
  std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    const std::optional<Size> x = size_of(a), y = size_of(b);
    if (!x || !y) return x.has_value() && !y.has_value();
    return x->width != y->width ? x->width < y->width : x->height < y->height;
  });
  return names;
}

QStringList resolution_list(const QString& folder) {
  const QDir dir(folder);
  if (!dir.exists()) return {QStringLiteral("800x600")};
  // Hidden: dot files and the hidden attribute; System: links that lead nowhere
  return sorted_resolutions(
      dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

void Launcher::build_game_options(QVBoxLayout* column) {
  fullscreen_cb = new QCheckBox(t("Full screen mode"));
  fullscreen_cb->setObjectName("fullscreen_cb");
  fullscreen_cb->setStyleSheet(CHECK_BOX_STYLE);
  column->addWidget(fullscreen_cb);
  windowed_cb = new QCheckBox(t("Opened window mode"));
  windowed_cb->setObjectName("windowed_cb");
  windowed_cb->setStyleSheet(CHECK_BOX_STYLE);
  column->addWidget(windowed_cb);
  connect(fullscreen_cb, &QCheckBox::stateChanged, this, [this] { sync_window_modes(fullscreen_cb); });
  connect(windowed_cb, &QCheckBox::stateChanged, this, [this] { sync_window_modes(windowed_cb); });

  res_label = new QLabel(t("Resolution"));
  res_label->setObjectName("res_label");
  resolution = option_combo("resolution");
  resolution->addItems(resolution_list(QStringLiteral("Launcher/resolutions")));
  if (auto it = config.find("last_resolution"); it != config.end() && it->is_string()) {
    const int index = resolution->findText(QString::fromStdString(it->get<std::string>()),
                                           Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) resolution->setCurrentIndex(index);
  }
  connect(resolution, &QComboBox::currentTextChanged, this, [this](const QString& name) {
    apply_resolution(name);
    save_config();
  });
  column->addLayout(labelled(res_label, resolution));
  column->addSpacing(8);

  sound_label = new QLabel(t("Sound / Music"));
  sound_label->setObjectName("sound_label");
  sound_combo = option_combo("sound_combo");
  for (const SoundMode& mode : SOUND_MODES) sound_combo->addItem(t(mode.key));
  if (auto it = config.find("last_sound"); it != config.end() && it->is_string()) {
    const int index = sound_combo->findText(QString::fromStdString(it->get<std::string>()),
                                            Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) sound_combo->setCurrentIndex(index);
  }
  connect(sound_combo, &QComboBox::currentTextChanged, this, [this](const QString& value) {
    apply_sound_settings(value);
    save_config();
  });
  column->addLayout(labelled(sound_label, sound_combo));
  column->addSpacing(8);
}

void Launcher::import_registry_file(const QString& path) {
  // a missing file imports nothing; what the tool makes of a file is not checked
  if (!QFileInfo(path).isFile()) return;
  os_.import_registry_file(QDir::toNativeSeparators(path).toStdString());
}

void Launcher::apply_resolution(const QString& name) {
  import_registry_file("Launcher/resolutions/" + name + ".reg");
}

void Launcher::run_reg(const QString& name) { import_registry_file("Launcher/sounds/" + name + ".reg"); }

void Launcher::apply_sound_settings(const QString& value) {
  for (const SoundMode& mode : SOUND_MODES) {
    if (value == QLatin1String(mode.key) || value == t(mode.key)) {
      run_reg(mode.music);
      run_reg(mode.sounds);
      return;
    }
  }
}

void Launcher::run_reg_file(const QString& name) { import_registry_file("Launcher/" + name + ".reg"); }

void Launcher::sync_window_modes(QCheckBox* changed) {
  if (changed == fullscreen_cb && fullscreen_cb->isChecked()) {
    {
      const QSignalBlocker quiet(windowed_cb);
      windowed_cb->setChecked(false);
    }
    run_reg_file("WindowModeOFF");
  } else if (changed == windowed_cb && windowed_cb->isChecked()) {
    {
      const QSignalBlocker quiet(fullscreen_cb);
      fullscreen_cb->setChecked(false);
    }
    run_reg_file("WindowModeON");
  }
  save_config();
}

}  // namespace kelvanor
