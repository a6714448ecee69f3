#include "settings/settings_file.h"

#include <cmath>

#include "base/atomic_file.h"
#include "base/dbg.h"
#include "base/text.h"
#include "platform/json_reader.h"

namespace kelvanor {

namespace {

std::optional<long long> whole_number_of(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::fabs(number) > 9e18) return std::nullopt;
    return static_cast<long long>(number);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) return whole_number(QString::fromStdString(value.get<std::string>()));
  return std::nullopt;
}

}  // namespace

SettingsFile::SettingsFile(QString path) : config_path_(std::move(path)) {}

Json SettingsFile::load_config() {
  const FileReading file = read_local_file(config_path_, MAX_DOCUMENT_FILE_BYTES);
  if (file.state != FileReading::State::read) return config_ = Json::object();
  JsonReading reading = read_json(
      std::string_view(file.bytes.constData(), static_cast<std::size_t>(file.bytes.size())));
  config_ = reading.document && reading.document->is_object() ? std::move(*reading.document)
                                                              : Json::object();
  return config_;
}

void SettingsFile::set(const char* name, Json value) { config_[name] = std::move(value); }

void SettingsFile::save_config(const GameChoices& choices) {
  config_["last_resolution"] = choices.resolution.toStdString();
  config_["last_sound_idx"] = choices.sound_index;
  config_["last_sound"] = choices.sound.toStdString();
  config_["fullscreen"] = choices.fullscreen;
  config_["windowed"] = choices.windowed;
  if (auto error = write_file_atomically(config_path_, json_file_text(config_))) {
    _dbg("[CONFIG] Failed to save settings: " + error->toStdString());
  }
}

std::optional<QString> SettingsFile::text(const char* name) const {
  auto it = config_.find(name);
  if (it == config_.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

std::optional<long long> SettingsFile::whole_number(const char* name) const {
  auto it = config_.find(name);
  return it == config_.end() ? std::nullopt : whole_number_of(*it);
}

bool SettingsFile::truthy(const char* name) const {
  auto it = config_.find(name);
  return it != config_.end() && !is_empty_json(*it);
}

}  // namespace kelvanor
