#include "update/member_paths.h"

#include <QStringList>
#include <filesystem>
#include <system_error>

#include "update/file_words.h"

namespace kelvanor {

bool is_skipped_member(const PackageMember& member) {
  if (member.directory) return false;
  auto protected_path = [](const QString& path) {
    const QString name = path.toLower();
    for (const char* protected_name : PROTECTED_NAMES) {
      const QString whole = QLatin1String(protected_name);
      if (name == whole || name.endsWith(QLatin1Char('/') + whole)) return true;
    }
    return false;
  };
  // the serial this folder accepted last is what refuses an older index: a package that
  // brought its own would let the next rollback through
  const QString cleaned = clean_member_path(member.name);
  if (cleaned.compare(QLatin1String(ACCEPTED_SERIAL_PATH), Qt::CaseInsensitive) == 0) return true;
  // the cleaned path too: "Launcher.exe." would otherwise land on the running launcher
  return protected_path(member.name) || protected_path(cleaned);
}

QString clean_member_path(const QString& name) {
  static const QString FORBIDDEN = QStringLiteral(":<>|\"?*");
  QStringList parts =
      QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
  if (parts.size() >= 2 && parts[0].isEmpty() && parts[1].isEmpty()) {
    // a UNC prefix: the two empty parts before the server, the server and the share
    parts = parts.mid(4);
  } else if (!parts.isEmpty() && parts[0].size() >= 2 && parts[0][1] == QLatin1Char(':') &&
             parts[0][0].unicode() < 0x80 && parts[0][0].isLetter()) {
    parts[0] = parts[0].mid(2);
  }
  QStringList kept;
  for (QString part : parts) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) continue;
    for (QChar& c : part) {
      if (FORBIDDEN.contains(c)) c = QLatin1Char('_');
    }
    // Windows drops trailing blanks and dots: "config.json " is config.json
    while (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' '))) part.chop(1);
    if (!part.isEmpty()) kept.append(part);
  }
  return kept.join(QLatin1Char('/'));
}

QString device_component(const QString& cleaned_path) {
  static const QStringList DEVICES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  static const QString PORT_DIGITS = QStringLiteral("0123456789\u00b9\u00b2\u00b3");
  for (const QString& component : cleaned_path.split(QLatin1Char('/'))) {
    // the part before the first dot, blanks before that dot ignored: "nul .txt" too
    QString stem = component.left(component.indexOf(QLatin1Char('.'))).toUpper();
    while (stem.endsWith(QLatin1Char(' '))) stem.chop(1);
    const bool port =
        stem.size() == 4 &&
        (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
        PORT_DIGITS.contains(stem[3]);
    if (port || DEVICES.contains(stem)) return component;
  }
  return {};
}

std::optional<QString> prepare_path(const QString& folder, const QString& relative, bool directory,
                                    platform::EntryKind* found) {
  const QStringList components = relative.split(QLatin1Char('/'));
  QString path = folder;
  for (int i = 0; i < components.size(); ++i) {
    path += QLatin1Char('/') + components[i];
    const bool last = i + 1 == components.size();
    const QString where = components.mid(0, i + 1).join(QLatin1Char('/'));
    const platform::EntryKind kind = kind_of(path);
    if (last && found) *found = kind;
    if (kind == platform::EntryKind::link) {
      // a link in the game folder could send the elevated launcher's writes anywhere
      return (last && !directory
                  ? QStringLiteral("the file is a link")
                  : QStringLiteral("the folder ") + where + QStringLiteral(" is a link")) +
             QStringLiteral(", and the update never writes through one");
    }
    if (last && !directory) break;
    if (kind == platform::EntryKind::missing) {
      std::error_code error;
      std::filesystem::create_directory(native_path(path), error);
      if (error) return where + ": " + system_words(error);
      // made just now, yet it may have been swapped in between
      if (kind_of(path) != platform::EntryKind::directory) {
        return QStringLiteral("the folder ") + where +
               QStringLiteral(" changed while it was made, and the update never writes through it");
      }
    } else if (kind != platform::EntryKind::directory) {
      return where + ": " + system_words(std::make_error_code(std::errc::not_a_directory));
    }
  }
  return std::nullopt;
}

}  // namespace kelvanor
