// Files replaced whole or not at all: a temporary file beside the target, flushed to the
// disk and renamed over it.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace kelvanor {

// Writes the bytes to `path` in one step. On failure the previous file is untouched, no
// temporary stays, and the result holds the system's words.
std::optional<QString> write_file_atomically(const QString& path, const QByteArray& bytes);

// What a write of `path` leaves behind when the process ends in the middle of it: the
// temporary beside the file, its name the file's, a marker no player writes, and six
// letters or digits ("config.json.kelvanor-tmp-a1B2c3").
struct StaleTemporary {
  QString path;
  std::optional<QString> error;  // why it could not be removed
};

// Removes those temporaries of `path`. Only regular files named exactly so are touched; a
// copy a player keeps beside the file ("config.json.MyCopy") stays.
std::vector<StaleTemporary> remove_stale_temporaries(const QString& path);

}  // namespace kelvanor
