#include "update/durable_files.h"

#include <mutex>

#include "base/parallel.h"
#include "platform/file_system.h"
#include "update/file_words.h"

namespace kelvanor {

std::optional<FlushFailure> flush_files(std::size_t count,
                                        const std::function<QString(std::size_t)>& path_of) {
  std::mutex mutex;
  std::optional<FlushFailure> first;
  // one flush waits for the disk while the others queue theirs: the disk sees them together
  for_each_index(count, [&](std::size_t i) {
    const platform::Status flushed = platform::flush_file(utf8(path_of(i)));
    if (flushed) return;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!first || i < first->index) first = FlushFailure{i, platform_words(flushed.error)};
  });
  return first;
}

}  // namespace kelvanor
