#include "settings/game_options.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <optional>

#include "platform/platform.h"
#include "settings/translations.h"

namespace kelvanor {

namespace {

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

QStringList resolution_choices(const GameFolder& folder) {
  return resolution_list(folder.reg_folder(GameFolder::RegKind::resolution));
}

GameOptions::GameOptions(platform::Platform& os, const Translations& translations,
                         GameFolder folder)
    : os_(os), translations_(translations), folder_(std::move(folder)) {}

void GameOptions::import_registry_file(const QString& path) {
  // a missing file imports nothing; what the tool makes of a file is not checked
  if (!QFileInfo(path).isFile()) return;
  os_.import_registry_file(QDir::toNativeSeparators(path).toStdString());
}

void GameOptions::apply_resolution(const QString& name) {
  import_registry_file(folder_.reg_file(GameFolder::RegKind::resolution, name));
}

void GameOptions::run_reg(const QString& name) {
  import_registry_file(folder_.reg_file(GameFolder::RegKind::sound, name));
}

void GameOptions::apply_sound_settings(const QString& value) {
  for (const SoundMode& mode : SOUND_MODES) {
    if (value == QLatin1String(mode.key) || value == translations_.t(mode.key)) {
      run_reg(mode.music);
      run_reg(mode.sounds);
      return;
    }
  }
}

void GameOptions::run_reg_file(const QString& name) {
  import_registry_file(folder_.reg_file(GameFolder::RegKind::window_mode, name));
}

}  // namespace kelvanor
