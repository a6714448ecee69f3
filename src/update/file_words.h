// How the update reaches the files it writes and words what goes wrong with them: paths
// in the system's own encoding, paths as the player reads them, the system's words.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_system.h"

namespace kelvanor {

// UTF-16 in, the system's own encoding out: wide on Windows, UTF-8 elsewhere
inline std::filesystem::path native_path(const QString& path) {
  return std::filesystem::path(path.toStdU16String());
}

inline QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

inline QString system_words(const std::error_code& error) {
  return QString::fromLocal8Bit(error.message().c_str());
}

inline QString platform_words(const platform::SysError& error) {
  return QString::fromStdString(error.message);
}

inline std::string utf8(const QString& path) { return path.toUtf8().toStdString(); }

inline platform::EntryKind kind_of(const QString& path) { return platform::entry_kind(utf8(path)); }

inline bool is_link(const QFileInfo& info) {
  // Qt 5 reports .lnk shortcuts as links; to the file system they are plain files
  return info.isJunction() || (info.isSymLink() && !info.isShortcut());
}

}  // namespace kelvanor
