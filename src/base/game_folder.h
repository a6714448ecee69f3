// Every path of the game folder, named here and nowhere else.
#pragma once

#include <QString>

namespace kelvanor {

class GameFolder {
 public:
  // The registry files of the game options, one folder each.
  enum class RegKind { resolution, sound, window_mode };

  // The working folder: its paths stay relative, as the log lines print them.
  GameFolder() = default;
  explicit GameFolder(QString root);

  QString root() const;
  // A path relative to the root, as the manifest and the packages name them.
  QString file(const QString& relative) const;
  // The root as an absolute path, for the walks and the extraction over the folder.
  QString absolute_root() const;

  QString settings() const;
  QString version_file() const;
  QString manifest() const;
  QString package() const;
  // Beside a partly downloaded package: what the next download needs to resume it.
  QString package_state() const;
  // The serial of the last signed update index whose update was applied: a lower one is
  // a rollback.
  QString accepted_serial() const;
  QString news() const;
  QString game_program() const;
  // {code} in lower case, as the tables are named.
  QString lang(const QString& code) const;
  QString image(const QString& file_name) const;
  QString reg_folder(RegKind kind) const;
  QString reg_file(RegKind kind, const QString& name) const;

 private:
  QString root_ = QStringLiteral(".");
};

}  // namespace kelvanor
