// The update package's archive side: what it holds, and unpacking it over the
// installation without ever half-writing a file.
#pragma once

#include <QHash>
#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "update/member_paths.h"
#include "update/staging.h"

namespace kelvanor {

struct CentralDirectory;

// Files' MD5s (16 bytes each) by their relative path with the system's separator.
using FileDigests = QHash<QString, std::array<unsigned char, 16>>;

struct PackageListing {
  std::optional<QString> error;        // the zip reader's words
  std::vector<PackageMember> members;  // central-directory order
  // what the listing read, for the extraction of the same file
  std::shared_ptr<const CentralDirectory> directory;
};

// Reads the central directory; what has no end record is no zip. Members whose stored
// data overlap are refused, as is data that runs into the central directory.
PackageListing list_package(const QString& zip_path);

// Extracts `members` (a subsequence of the listing, in listing order) under `folder`,
// and calls after_each(k) once the k-th of them (0-based) is fully written. Stops at the
// first failure and returns its message, which begins with the member's name; nothing on
// success. Before the first member it refuses a package whose declared sizes do not fit
// the free space. Only stored, deflate, bzip2 and LZMA members are decoded, LZMA with a
// bounded dictionary, and no member may give more data than it declares. `stop`, when set,
// is checked between members and between data blocks; a stop ends with the error "stopped".
// A member that fails leaves the previous file of its name whole. Files are unpacked on
// all cores into a locked staging folder, never further ahead than the free space allows,
// and placed in archive order; every folder on a member's way is checked for links when
// it is placed, and a member whose name opens a protected file (a short name of Windows)
// is skipped. `digests`, when given, receives the MD5 of each file as written (its 16
// bytes), by its relative path with the system's separator. `listed`, the listing's
// directory of the same file, saves reading it again. Success comes only once every placed
// file is on the disk, so that what records the files next never outlives them.
std::optional<QString> extract_package(const QString& zip_path, const QString& folder,
                                       const std::vector<PackageMember>& members,
                                       const std::function<void(std::size_t)>& after_each,
                                       const std::atomic<bool>* stop = nullptr,
                                       FileDigests* digests = nullptr,
                                       const CentralDirectory* listed = nullptr);

// The download's percentage: the whole part of downloaded × 100 ÷ total, 0 without a
// total. Above 100 for a body longer than announced, never wrapped round.
int download_percentage(long long downloaded, long long total);

}  // namespace kelvanor
