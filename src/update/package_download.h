// The update package fetched into "update.zip". A download broken off leaves the file
// and, beside it, what the next one needs to ask for the rest: the address, the
// package's validator and its size. The rest is taken only while the server vouches that
// the package is the same one; bytes of two packages are never joined.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "base/game_folder.h"
#include "net/http_client.h"
#include "update/package.h"

namespace kelvanor {

// After every piece received: the bytes of the package so far, resumed ones included,
// and its whole size (0 when the server did not say).
using DownloadProgress = std::function<void(long long done, long long total)>;

// What a download tells of the package file as it writes it, from the thread that
// writes: an answer accepted, which writes the package from `offset` on with that
// validator (empty: none); then the bytes of the package on disk after each piece.
struct DownloadWatch {
  std::function<void(long long offset, const std::string& validator)> began;
  std::function<void(long long size)> written;
};

// Downloads `request` (its URL and headers as they are; a Range and an If-Range are
// added here) into folder.package(). A connection that breaks after new bytes arrived
// is tried again, up to three times, 1, 2 and 4 s apart. The failure's words, or
// nothing; a set `stop` (may be null) ends it at the next piece or pause with "stopped".
std::optional<QString> download_package(const GameFolder& folder, const HttpRequest& request,
                                        const std::atomic<bool>* stop,
                                        const DownloadProgress& progress,
                                        const DownloadWatch* watch = nullptr);

// A file fetched as the package is, with the state beside it that lets the next download
// resume it; above 0, `size_limit` ends the download once more bytes than that arrive.
struct DownloadFiles {
  QString file;
  QString state;
  long long size_limit = 0;
};
std::optional<QString> download_file(const DownloadFiles& files, const HttpRequest& request,
                                     const std::atomic<bool>* stop,
                                     const DownloadProgress& progress,
                                     const DownloadWatch* watch = nullptr);

// Removes the state of a download that is no longer needed; the failure's words, or
// nothing.
std::optional<QString> remove_package_state(const GameFolder& folder);

// Removes the package of an update that no longer needs it on a thread of its own:
// freeing a large file takes the file system a while, which the player need not wait for.
// It ends before this object goes, so the package is gone also when the launcher closes.
class PackageRemoval {
 public:
  PackageRemoval() = default;
  ~PackageRemoval() { wait(); }
  PackageRemoval(const PackageRemoval&) = delete;
  PackageRemoval& operator=(const PackageRemoval&) = delete;

  // Begins removing folder.package(), once an earlier removal has ended.
  void start(const GameFolder& folder);
  // Returns once no removal is under way: before a new download writes the package.
  void wait();

 private:
  std::thread thread_;
};

}  // namespace kelvanor
