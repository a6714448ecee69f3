// The launcher's own small files on disk: read only when they are what they claim to be,
// and replaced whole. Paths are UTF-8, relative to the working directory or absolute.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kelvanor::platform {

enum class FileReadOutcome {
  read,
  missing,      // nothing of that name, or a link to nothing
  not_regular,  // a folder, a pipe, a device: never waited on, never read
  too_large,    // more than the caller's bound
  failed,       // the system's words in `error`
};

struct FileRead {
  FileReadOutcome outcome = FileReadOutcome::failed;
  std::string bytes;
  SysError error;
  unsigned long long size = 0;  // when too large: the size the file gave
};

// The whole file when it is a regular file of at most `max_bytes`. A link is followed, but
// what it names must be a regular file too; a pipe or a device is refused at once, without
// waiting for a writer or reading a byte, and so is a file that grows past the bound while
// it is read.
FileRead read_regular_file(const std::string& path, std::size_t max_bytes);

// The marker in the names of this launcher's temporaries: "{file}" + TEMPORARY_MARKER +
// six letters or digits, beside the file.
inline constexpr std::string_view TEMPORARY_MARKER = ".kelvanor-tmp-";

// The six letters or digits of a temporary's name, from the system's random source.
std::string temporary_letters();

// Writes the bytes to a new temporary beside `path`, flushes it to the disk, and renames it
// over `path` in one step, replacing a file that is there. On failure the temporary is
// gone and a previous file is untouched.
Status replace_file_contents(const std::string& path, std::string_view bytes);

// The same for bytes made piece by piece, so that a large file is never held whole: each
// call of `next` gives the next piece, valid until the next call, and an empty one at the end.
using NextPiece = std::function<std::string_view()>;
Status replace_file_contents(const std::string& path, const NextPiece& next);

}  // namespace kelvanor::platform
