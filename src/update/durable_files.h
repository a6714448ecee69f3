// The files an update placed, handed to the disk before anything records them: a power
// cut must never leave a record that vouches for data still in the system's memory.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <optional>

namespace kelvanor {

struct FlushFailure {
  std::size_t index = 0;  // of the first file, in the order given, that could not be flushed
  QString words;          // the system's words for it
};

// Flushes the files path_of(0) .. path_of(count - 1) on all cores, each once, and returns
// when all are on the disk. Every file is visited even after a failure. Each is opened
// without following a link, and a link or anything but a regular file fails.
std::optional<FlushFailure> flush_files(std::size_t count,
                                        const std::function<QString(std::size_t)>& path_of);

}  // namespace kelvanor
