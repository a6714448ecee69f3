#include "base/atomic_file.h"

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

}  // namespace kelvanor
