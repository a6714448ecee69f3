#include "base/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kelvanor {

std::optional<QString> write_file_atomically(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  // unbuffered, so that a short write (a full disk) is seen here and not lost in a flush
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return file.errorString();
  qint64 written = 0;
  while (written < bytes.size()) {
    const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
    if (n <= 0) {
      const QString error = file.errorString();
      file.cancelWriting();
      return error;
    }
    written += n;
  }
  if (!file.commit()) return file.errorString();
  return std::nullopt;
}

namespace {

// The six letters that QSaveFile's temporary adds. Its random letters mix the cases; a
// word that a person appends keeps to one case, or capitalises only its first letter.
bool is_random_suffix(const QString& suffix) {
  if (suffix.size() != 6) return false;
  bool lower = false;
  bool upper_inside = false;
  for (int i = 0; i < suffix.size(); ++i) {
    const QChar c = suffix[i];
    if (c >= 'a' && c <= 'z') {
      lower = true;
    } else if (c >= 'A' && c <= 'Z') {
      upper_inside = upper_inside || i > 0;
    } else {
      return false;
    }
  }
  return lower && upper_inside;
}

}  // namespace

std::vector<StaleTemporary> remove_stale_temporaries(const QString& path) {
  const QFileInfo target(path);
  const QDir folder = target.dir();
  const QString prefix = target.fileName() + '.';
  std::vector<StaleTemporary> removed;
  const QStringList names =
      folder.entryList({prefix + "??????"}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    // the name filter ignores case on some systems; the prefix must match exactly
    if (!name.startsWith(prefix) || !is_random_suffix(name.mid(prefix.size()))) continue;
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
