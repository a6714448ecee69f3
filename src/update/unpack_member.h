// Unpacking one member of the update package with libarchive's seekable zip reader. It
// walks members in local-header order and on POSIX converts names through the process
// locale; so it unpacks one member at a time from a view of the file that lists only
// that member, under a plain ASCII stand-in for its name.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <string>
#include <variant>

#include "update/zip_directory.h"

class QFile;

namespace kelvanor {

// The error of an extraction that was told to stop.
inline const QString STOPPED = QStringLiteral("stopped");

inline bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

// The largest data descriptor that may follow a member's data: ZIP64's, with its signature.
constexpr qint64 DATA_DESCRIPTOR_BYTES = 24;

// A member written whole into a temporary file of the staging folder.
struct Unpacked {
  QString temporary;
  std::string digest;  // of what was written
  std::string sha256;  // of what was written, when asked for
  qint64 size = 0;     // bytes written
};

// Unpacks one file member into a temporary file in the `staging` folder, for the caller to
// rename over its target. The file is not flushed on its own: a power cut may leave it short, which
// the verification before a start finds. The reason of a failure, without the member's name.
// `central`, when given, is the record's own bytes, for a file that does not hold its
// central directory yet: it holds the member's data and descriptor, and nothing beyond
// them is read. `arrived`, when given, is asked before each read of the file: it returns
// once the file's first `size` bytes are there, false when they never will be (the member
// is then unpacked as its bytes arrive, and fails with STOPPED). `sha256`: the written
// bytes' SHA-256 is taken as well.
std::variant<Unpacked, QString> unpack_file(
    QFile& zip, const CentralDirectory& directory, const CentralRecord& record,
    const QString& staging, const std::atomic<bool>* stop, const QByteArray* central = nullptr,
    const std::function<bool(qint64 size)>* arrived = nullptr, bool sha256 = false);

}  // namespace kelvanor
