// Files replaced whole or not at all: a temporary file beside the target, renamed over it.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace kelvanor {

// Writes the bytes to `path` in one step. On failure the previous file is untouched
// and the result holds the system's words.
std::optional<QString> write_file_atomically(const QString& path, const QByteArray& bytes);

// What a write of `path` leaves behind when the process ends in the middle of it: the
// temporary beside the file, named after it with a dot and six random letters.
struct StaleTemporary {
  QString path;
  std::optional<QString> error;  // why it could not be removed
};

// Removes those temporaries of `path`. Only regular files named as our writes name them
// are touched. The random letters mix the cases, while a word that a player appends keeps
// to one case or capitalises its first letter only, so "config.json.backup" or
// "config.json.Backup" stays; a random name that happens not to mix them stays too, which
// costs nothing but a file.
std::vector<StaleTemporary> remove_stale_temporaries(const QString& path);

}  // namespace kelvanor
