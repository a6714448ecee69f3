// One update, from its download to the manifest written after it. The extraction hashes
// each file as it writes it, and the manifest takes those digests rather than reading the
// files again; they pass from the one job to the other here.
#pragma once

#include <QString>
#include <mutex>
#include <optional>
#include <utility>

#include "update/package.h"

namespace kelvanor {

class UpdateRun {
 public:
  // The digests of the files as the extraction wrote them, once it wrote every member.
  void keep_written(FileDigests digests) {
    const std::lock_guard<std::mutex> lock(mutex_);
    written_ = std::move(digests);
  }

  // What was kept, handed over once.
  FileDigests take_written() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(written_, {});
  }

  // The version of the files an update from the publisher's index left: the index's own,
  // which the local version becomes rather than what the remote configuration says.
  void keep_version(QString version) {
    const std::lock_guard<std::mutex> lock(mutex_);
    version_ = std::move(version);
  }
  std::optional<QString> version() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return version_;
  }

 private:
  std::mutex mutex_;
  FileDigests written_;
  std::optional<QString> version_;
};

}  // namespace kelvanor
