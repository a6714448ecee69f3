#include "base/game_folder.h"

#include <QDir>

namespace kelvanor {

GameFolder::GameFolder(QString root)
    : root_(root.isEmpty() ? QStringLiteral(".") : std::move(root)) {}

QString GameFolder::root() const { return root_; }

QString GameFolder::absolute_root() const { return QDir(root_).absolutePath(); }

QString GameFolder::file(const QString& relative) const {
  if (root_ == QLatin1String(".")) return relative;
  return root_.endsWith('/') ? root_ + relative : root_ + '/' + relative;
}

QString GameFolder::settings() const { return file(QStringLiteral("Launcher/config.json")); }

QString GameFolder::version_file() const { return file(QStringLiteral("Launcher/version.txt")); }

QString GameFolder::manifest() const { return file(QStringLiteral("update_hashes.json")); }

QString GameFolder::package() const { return file(QStringLiteral("update.zip")); }

QString GameFolder::package_state() const { return file(QStringLiteral("update.zip.state")); }

QString GameFolder::accepted_serial() const {
  return file(QStringLiteral("Launcher/index_serial.txt"));
}

QString GameFolder::news() const { return file(QStringLiteral("Launcher/news.txt")); }

QString GameFolder::game_program() const { return file(QStringLiteral("main.exe")); }

QString GameFolder::lang(const QString& code) const {
  return file("Launcher/lang/" + code.toLower() + ".json");
}

QString GameFolder::image(const QString& file_name) const {
  return file("Launcher/images/" + file_name);
}

QString GameFolder::reg_folder(RegKind kind) const {
  switch (kind) {
    case RegKind::resolution:
      return file(QStringLiteral("Launcher/resolutions"));
    case RegKind::sound:
      return file(QStringLiteral("Launcher/sounds"));
    case RegKind::window_mode:
      break;
  }
  return file(QStringLiteral("Launcher"));
}

QString GameFolder::reg_file(RegKind kind, const QString& name) const {
  return reg_folder(kind) + '/' + name + ".reg";
}

}  // namespace kelvanor
