#include "base/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/own_files.h"

namespace kelvanor {

std::optional<QString> write_file_atomically(const QString& path, const QByteArray& bytes) {
  const platform::Status written = platform::replace_file_contents(
      path.toUtf8().toStdString(),
      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (written) return std::nullopt;
  return QString::fromStdString(written.error.message);
}

namespace {

bool is_temporary_suffix(const QString& suffix) {
  if (suffix.size() != 6) return false;
  for (const QChar c : suffix) {
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<StaleTemporary> remove_stale_temporaries(const QString& path) {
  const QFileInfo target(path);
  const QDir folder = target.dir();
  const QString prefix =
      target.fileName() + QString::fromLatin1(platform::TEMPORARY_MARKER.data(),
                                              static_cast<int>(platform::TEMPORARY_MARKER.size()));
  std::vector<StaleTemporary> removed;
  const QStringList names =
      folder.entryList({prefix + "??????"}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    // the name filter ignores case on some systems; the prefix must match exactly
    if (!name.startsWith(prefix) || !is_temporary_suffix(name.mid(prefix.size()))) continue;
    const QFileInfo entry(folder.filePath(name));
    if (entry.isSymLink() || !entry.isFile()) continue;
    QFile file(entry.filePath());
    StaleTemporary stale{folder.path() == "." ? name : entry.filePath(), std::nullopt};
    if (!file.remove()) stale.error = file.errorString();
    removed.push_back(std::move(stale));
  }
  return removed;
}

}  // namespace kelvanor
