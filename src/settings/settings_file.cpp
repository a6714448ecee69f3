// "Launcher/config.json": the player's choices, loaded once and written back whole after
// every change. Members the launcher does not know are carried along in place.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <cmath>
#include <exception>

#include "app/dbg.h"
#include "platform/json_reader.h"
#include "settings/json_file.h"
#include "ui/launcher.h"
#include "update/atomic_file.h"

namespace kelvanor {

namespace {

// A setting of an unexpected type is read as a script would read it: anything but
// false, 0, null and empty counts as true.
bool truthy(const Json& value) { return !is_empty_json(value); }

std::optional<long long> whole_number(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::fabs(number) > 9e18) return std::nullopt;
    return static_cast<long long>(number);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    bool ok = false;
    const long long number = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return number;
  }
  return std::nullopt;
}

std::optional<QString> text_member(const Json& config, const char* name) {
  auto it = config.find(name);
  if (it == config.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

Json Launcher::load_config() {
  QFile file(config_path);
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return Json::object();
  JsonReading reading = read_json(file.readAll().toStdString());
  if (!reading.document || !reading.document->is_object()) return Json::object();
  return std::move(*reading.document);
}

void Launcher::save_config() {
  config["last_resolution"] = resolution->currentText().toStdString();
  config["last_sound_idx"] = sound_combo->currentIndex();
  config["last_sound"] = sound_combo->currentText().toStdString();
  config["fullscreen"] = fullscreen_cb->isChecked();
  config["windowed"] = windowed_cb->isChecked();
  if (auto error = write_file_atomically(config_path, json_file_text(config))) {
    _dbg("[CONFIG] Failed to save settings: " + error->toStdString());
  }
}

void Launcher::apply_loaded_config() {
  if (config.contains("last_resolution")) {
    if (std::optional<QString> stored = text_member(config, "last_resolution")) {
      const int index = resolution->findText(*stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
      if (index >= 0) {
        const QSignalBlocker quiet(resolution);
        resolution->setCurrentIndex(index);
        apply_resolution(*stored);
      }
    }
    if (config.contains("last_sound_idx")) {
      const std::optional<long long> index = whole_number(config["last_sound_idx"]);
      if (index && *index >= 0 && *index < sound_combo->count()) {
        {
          const QSignalBlocker quiet(sound_combo);
          sound_combo->setCurrentIndex(static_cast<int>(*index));
        }
        apply_sound_settings(sound_combo->itemText(static_cast<int>(*index)));
      }
    } else if (std::optional<QString> stored = text_member(config, "last_sound")) {
      const int index = sound_combo->findText(*stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
      if (index >= 0) {
        {
          const QSignalBlocker quiet(sound_combo);
          sound_combo->setCurrentIndex(index);
        }
        apply_sound_settings(*stored);
      }
    }
  }

  try {
    const QString account = read_account_from_registry();
    if (!account.isEmpty()) {
      account_input->setText(account);
      _dbg("[ACCOUNT] Loaded account '" + account.toStdString() + "' from registry");
    }
  } catch (const std::exception& error) {
    _dbg(std::string("[ACCOUNT] Failed to read account from registry: ") + error.what());
  }

  const bool fullscreen = config.contains("fullscreen") && truthy(config["fullscreen"]);
  const bool windowed = config.contains("windowed") && truthy(config["windowed"]);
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
    import_registry_file("Launcher/WindowModeOFF.reg");
  } else if (windowed) {
    import_registry_file("Launcher/WindowModeON.reg");
  }
}

}  // namespace kelvanor
