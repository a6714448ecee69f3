#include "ui/options_column.h"

#include <utility>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "settings/game_options.h"
#include "settings/settings_file.h"
#include "settings/translations.h"
#include "ui/popup_rows.h"

namespace kelvanor {

namespace {

const QString CHECK_BOX_STYLE =
    "QCheckBox::indicator { width: 18px; height: 18px; } QCheckBox { font-size: 13px; }";
const QString OPTION_COMBO_STYLE =
    "QComboBox { background-color: #f5f5f5; padding: 6px; border-radius: 10px; font-size: 13px; } "
    "QComboBox::drop-down { border: 0px; } "
    "QComboBox QAbstractItemView { border: 1px solid #aaa; background-color: #fff; font-size: "
    "13px; } "
    "QComboBox QAbstractItemView::item { color: #666666; min-height: 24px; padding: 2px 4px; } "
    "QComboBox QAbstractItemView::item:selected { color: black; background-color: #e0e0e0; "
    "font-weight: bold; }";

QComboBox* option_combo(const char* name) {
  auto* combo = new QComboBox;
  combo->setObjectName(name);
  combo->setEditable(false);
  combo->setFixedSize(180, 32);
  combo->setStyleSheet(OPTION_COMBO_STYLE);
  PopupRowDelegate::install(combo);
  return combo;
}

// A translation table is a file of the folder: its text is shown as it is written.
QLabel* caption(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QVBoxLayout* labelled(QWidget* label, QWidget* field) {
  auto* box = new QVBoxLayout;
  box->addWidget(label);
  box->addWidget(field);
  return box;
}

// Selects the item of exactly that text, if there is one.
void select_text(QComboBox* combo, const std::optional<QString>& text) {
  if (!text) return;
  const int index = combo->findText(*text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index >= 0) combo->setCurrentIndex(index);
}

}  // namespace

OptionsColumn::OptionsColumn(QVBoxLayout* column, Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  setObjectName("options_column");
  const Translations& tr = services_.translations;
  fullscreen_cb = new QCheckBox(tr.t("Full screen mode"));
  fullscreen_cb->setObjectName("fullscreen_cb");
  fullscreen_cb->setStyleSheet(CHECK_BOX_STYLE);
  column->addWidget(fullscreen_cb);
  windowed_cb = new QCheckBox(tr.t("Opened window mode"));
  windowed_cb->setObjectName("windowed_cb");
  windowed_cb->setStyleSheet(CHECK_BOX_STYLE);
  column->addWidget(windowed_cb);
  connect(fullscreen_cb, &QCheckBox::stateChanged, this,
          [this] { sync_window_modes(fullscreen_cb); });
  connect(windowed_cb, &QCheckBox::stateChanged, this, [this] { sync_window_modes(windowed_cb); });

  res_label = caption(tr.t("Resolution"), "res_label");
  resolution = option_combo("resolution");
  resolution->addItems(resolution_choices(services_.folder));
  select_text(resolution, services_.settings.text("last_resolution"));
  connect(resolution, &QComboBox::currentTextChanged, this, [this](const QString& name) {
    services_.options.apply_resolution(name);
    save_config();
  });
  column->addLayout(labelled(res_label, resolution));
  column->addSpacing(8);

  sound_label = caption(tr.t("Sound / Music"), "sound_label");
  sound_combo = option_combo("sound_combo");
  for (const SoundMode& mode : SOUND_MODES) sound_combo->addItem(tr.t(mode.key));
  select_text(sound_combo, services_.settings.text("last_sound"));
  connect(sound_combo, &QComboBox::currentTextChanged, this, [this](const QString& value) {
    services_.options.apply_sound_settings(value);
    save_config();
  });
  column->addLayout(labelled(sound_label, sound_combo));
  column->addSpacing(8);
}

void OptionsColumn::save_config() {
  services_.settings.save_config({resolution->currentText(), sound_combo->currentIndex(),
                                  sound_combo->currentText(), fullscreen_cb->isChecked(),
                                  windowed_cb->isChecked()});
}

void OptionsColumn::sync_window_modes(QCheckBox* changed) {
  if (changed == fullscreen_cb && fullscreen_cb->isChecked()) {
    {
      const QSignalBlocker quiet(windowed_cb);
      windowed_cb->setChecked(false);
    }
    services_.options.run_reg_file("WindowModeOFF");
  } else if (changed == windowed_cb && windowed_cb->isChecked()) {
    {
      const QSignalBlocker quiet(fullscreen_cb);
      fullscreen_cb->setChecked(false);
    }
    services_.options.run_reg_file("WindowModeON");
  }
  save_config();
}

void OptionsColumn::apply_loaded_choices() {
  const SettingsFile& settings = services_.settings;
  if (!settings.contains("last_resolution")) return;
  if (std::optional<QString> stored = settings.text("last_resolution")) {
    const int index = resolution->findText(*stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
      const QSignalBlocker quiet(resolution);
      resolution->setCurrentIndex(index);
      services_.options.apply_resolution(*stored);
    }
  }
  if (settings.contains("last_sound_idx")) {
    const std::optional<long long> index = settings.whole_number("last_sound_idx");
    if (index && *index >= 0 && *index < sound_combo->count()) {
      {
        const QSignalBlocker quiet(sound_combo);
        sound_combo->setCurrentIndex(static_cast<int>(*index));
      }
      services_.options.apply_sound_settings(sound_combo->itemText(static_cast<int>(*index)));
    }
  } else if (std::optional<QString> stored = settings.text("last_sound")) {
    const int index = sound_combo->findText(*stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
      {
        const QSignalBlocker quiet(sound_combo);
        sound_combo->setCurrentIndex(index);
      }
      services_.options.apply_sound_settings(*stored);
    }
  }
}

void OptionsColumn::apply_loaded_window_mode() {
  const bool fullscreen = services_.settings.truthy("fullscreen");
  const bool windowed = services_.settings.truthy("windowed");
  {
    const QSignalBlocker quiet(fullscreen_cb);
    fullscreen_cb->setChecked(fullscreen);
  }
  {
    const QSignalBlocker quiet(windowed_cb);
    windowed_cb->setChecked(windowed);
  }
  // full screen means window mode off
  if (fullscreen) {
    services_.options.run_reg_file("WindowModeOFF");
  } else if (windowed) {
    services_.options.run_reg_file("WindowModeON");
  }
}

void OptionsColumn::retext_labels() {
  res_label->setText(services_.translations.t("Resolution"));
  sound_label->setText(services_.translations.t("Sound / Music"));
}

void OptionsColumn::retext_choices() {
  const Translations& tr = services_.translations;
  fullscreen_cb->setText(tr.t("Full screen mode"));
  windowed_cb->setText(tr.t("Opened window mode"));
  // the current item keeps its place; no sound is applied and nothing is saved
  const QSignalBlocker quiet(sound_combo);
  for (int i = 0; i < 4 && i < sound_combo->count(); ++i)
    sound_combo->setItemText(i, tr.t(SOUND_MODES[i].key));
}

}  // namespace kelvanor
