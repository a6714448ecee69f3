// Files replaced whole or not at all: a temporary file beside the target, renamed over it.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kelvanor {

// Writes the bytes to `path` in one step. On failure the previous file is untouched
// and the result holds the system's words.
std::optional<QString> write_file_atomically(const QString& path, const QByteArray& bytes);

}  // namespace kelvanor
