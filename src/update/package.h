// The update package's archive side: what it holds, and unpacking it over the
// installation without ever half-writing a file.
#pragma once

#include <QHash>
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update/member_paths.h"
#include "update/staging.h"

namespace kelvanor {

class CentralDirectory;

// Files' MD5s (16 bytes each) by their relative path with the system's separator, a later
// digest of a path replacing the earlier one. Held compactly: the paths in one block of
// UTF-8, each as what it adds to the one before it (files come folder by folder), and an
// open-addressed index, since a package of many small files would otherwise spend more
// memory on its digests than on anything else.
class FileDigests {
 public:
  using Digest = std::array<unsigned char, 16>;

  FileDigests() = default;
  FileDigests(std::initializer_list<std::pair<QString, Digest>> digests) {
    for (const auto& [path, digest] : digests) insert(path, digest);
  }
  void insert(const QString& path, const Digest& digest);
  // Room for `count` more paths, so that growing never holds the old block beside the new.
  void reserve(std::size_t count);
  const Digest* find(const QString& path) const;
  bool contains(const QString& path) const { return find(path) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  // the UTF-8 bytes of all the paths, each whole
  std::size_t path_bytes() const { return path_bytes_; }
  bool empty() const { return entries_.empty(); }
  void clear() { *this = FileDigests(); }

  // In the order of first insertion; it.key() is the path, *it its digest.
  class const_iterator {
   public:
    const_iterator(const FileDigests& digests, std::size_t i) : digests_(&digests), i_(i) {}
    QString key() const;
    const Digest& operator*() const { return digests_->entries_[i_].digest; }
    const Digest* operator->() const { return &digests_->entries_[i_].digest; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const const_iterator& other) const { return i_ != other.i_; }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }

   private:
    const FileDigests* digests_;
    std::size_t i_;
  };
  const_iterator cbegin() const { return {*this, 0}; }
  const_iterator cend() const { return {*this, entries_.size()}; }
  const_iterator begin() const { return cbegin(); }
  const_iterator end() const { return cend(); }

 private:
  struct Entry {
    std::uint32_t at = 0;      // the path's end in `paths_`
    std::uint16_t shared = 0;  // its first bytes, those of the path before it
    std::uint16_t size = 0;    // the bytes that follow them, at `at`
    Digest digest{};
  };
  static constexpr std::uint32_t FREE = 0xffffffffu;
  // every this many paths one is held whole, so that any is made again in a few steps
  static constexpr std::size_t WHOLE_EVERY = 16;
  std::string path_of(std::size_t i) const;
  std::size_t slot_of(const std::string& path) const;
  void grow();
  void rehash(std::size_t wanted);

  std::string paths_;
  std::string last_;  // the path inserted last
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry indices, FREE where none
  std::size_t path_bytes_ = 0;
};

// Members of a package, in listing order: either as they are given, or as positions in its
// directory whose names are decoded when they are asked for, so that a package of many
// files does not hold every name twice over (in the directory and in its members).
class MemberList {
 public:
  MemberList() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a list of members is one
  MemberList(std::vector<PackageMember> members) : given_(std::move(members)) {}
  // Members `positions` of `directory`, in that order.
  MemberList(std::shared_ptr<const CentralDirectory> directory, std::vector<int> positions);

  std::size_t size() const { return directory_ ? positions_.size() : given_.size(); }
  bool empty() const { return size() == 0; }
  PackageMember operator[](std::size_t k) const;
  // The members for which `keep` holds, in this order.
  MemberList kept(const std::function<bool(const PackageMember&)>& keep) const;

  class const_iterator {
   public:
    const_iterator(const MemberList& list, std::size_t k) : list_(&list), k_(k) {}
    PackageMember operator*() const { return (*list_)[k_]; }
    const_iterator& operator++() {
      ++k_;
      return *this;
    }
    bool operator!=(const const_iterator& other) const { return k_ != other.k_; }

   private:
    const MemberList* list_;
    std::size_t k_;
  };
  const_iterator begin() const { return {*this, 0}; }
  const_iterator end() const { return {*this, size()}; }

 private:
  std::vector<PackageMember> given_;
  std::shared_ptr<const CentralDirectory> directory_;
  std::vector<int> positions_;
};

// What an unpacked file must be: the size and SHA-256 (lower-case hex) that a publisher's
// index vouches for.
struct ExpectedContent {
  qint64 size = 0;
  QString sha256;
};

struct PackageListing {
  std::optional<QString> error;  // the zip reader's words
  MemberList members;            // central-directory order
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
// `expected`, when given, holds what each of `members` must turn out as (a directory's
// entry is not looked at): every file member is then unpacked and checked before the first
// is placed, and one that differs fails the extraction by its name with nothing placed.
std::optional<QString> extract_package(const QString& zip_path, const QString& folder,
                                       const MemberList& members,
                                       const std::function<void(std::size_t)>& after_each,
                                       const std::atomic<bool>* stop = nullptr,
                                       FileDigests* digests = nullptr,
                                       const CentralDirectory* listed = nullptr,
                                       const std::vector<ExpectedContent>* expected = nullptr);

// The end of a package on the server, read by ranges before its body: the bytes from the
// central directory's start (or the last 64 KiB and 22 bytes) to the end of the file.
struct PackageEnd {
  long long size = 0;     // of the whole package
  std::string validator;  // the strong one every later answer must carry
  qint64 at = 0;          // where `bytes` start in the package
  QByteArray bytes;
};

// The members listed from the package's end alone. Their local headers are not there yet:
// each worker reads its member's when the member's bytes arrive, and the listing of the
// whole file, once it is there, must agree with this one.
// When the listing fails for want of earlier bytes, `needs_from` says where they begin.
PackageListing list_package_end(const PackageEnd& end, qint64* needs_from);

// The package as its download writes it: what is on disk so far, and whether those bytes
// are still those of the package whose end was read.
class ArrivingPackage {
 public:
  explicit ArrivingPackage(std::string validator) : validator_(std::move(validator)) {}

  // An answer is accepted: it writes the package from `offset` on. Bytes of another
  // package, or written again from an earlier place, end the extraction's use of them.
  void began(long long offset, const std::string& validator);
  void written(long long size);
  // The download is over; `whole`: the package is on disk to its last byte.
  void ended(bool whole);

  enum class Wait { there, gone, stopped };
  // Returns once `size` bytes are on disk (there), the download ended short of them or
  // wrote other bytes (gone), or `stop` is set.
  Wait wait_for(long long size, const std::atomic<bool>* stop);
  // Returns once the download is over; whether the whole package on disk may be used.
  bool wait_until_ended();

 private:
  const std::string validator_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long long size_ = 0;  // under `mutex_`, like the members below
  // the fewest bytes a waiter waits for: the waiters are woken only once they are there
  long long wake_at_ = 0;
  bool first_ = true;  // what a resumed download found on disk is its own to vouch for
  bool usable_ = true;
  bool ended_ = false;
  bool whole_ = false;
};

// How an extraction of an arriving package ended.
struct ArrivingOutcome {
  // the download wrote no usable package: extract it from the file as usual, if at all
  bool abandoned = false;
  std::optional<QString> error;  // as extract_package's
};

// extract_package over a package that is still arriving: `members` of `listed` (from
// list_package_end) are unpacked on the workers as their bytes reach the disk, and placed
// once the whole package is there and its own listing agrees with `listed`, which holds
// the central records that the file does not hold yet.
ArrivingOutcome extract_arriving_package(const QString& zip_path, const QString& folder,
                                         const MemberList& members,
                                         const std::function<void(std::size_t)>& after_each,
                                         const std::atomic<bool>* stop, FileDigests* digests,
                                         const CentralDirectory& listed, ArrivingPackage& arriving);

// The download's percentage: the whole part of downloaded × 100 ÷ total, 0 without a
// total. Above 100 for a body longer than announced, never wrapped round.
int download_percentage(long long downloaded, long long total);

}  // namespace kelvanor
