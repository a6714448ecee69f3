// The update package's listing and its extraction: members unpacked on all cores into a
// staging folder, then placed over the installation one after the other in archive order.
#include "update/package.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QStorageInfo>
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <limits>
#include <memory>
#include <unordered_map>
#include <variant>

#include "base/dbg.h"
#include "base/parallel.h"
#include "platform/file_system.h"
#include "update/durable_files.h"
#include "update/file_words.h"
#include "update/unpack_member.h"
#include "update/zip_directory.h"

namespace kelvanor {

namespace {

// what the check of an LZMA member reads of its data before the data is unpacked
constexpr qint64 LZMA_HEADER_BYTES = 9;

constexpr std::size_t EXTRACTION_WORKERS = 8;

constexpr QFileDevice::Permissions NEW_FILE_PERMISSIONS =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
    QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// How far unpacking may run ahead of the placing: the disk holds the members in between
// as well, and the results wait in memory.
constexpr qint64 AHEAD_BYTES = 64ll << 20;
constexpr std::size_t AHEAD_MEMBERS = 1024;
// A package still arriving is placed only once it is whole, so what is unpacked while it
// arrives waits: as many members as this (about a MiB of results), for the unpacking to
// keep up with the download of a package of many files. More holds more memory, and wins
// no time: the members beyond them are unpacked once the package is whole, all the same.
constexpr std::size_t ARRIVING_AHEAD_MEMBERS = 4096;
// Workers held by the member bound are woken at every this many members placed, not at
// each: waking them all for every small member costs more than the extraction itself.
constexpr std::size_t WAKE_EVERY = 64;

// For each file member, the earlier member (k) that writes the same path, or -1: found by
// the paths' hashes, so that no path of a package of many files need be held.
std::vector<std::int64_t> earlier_of_same_path(const MemberList& members) {
  std::vector<std::pair<std::size_t, std::size_t>> hashed;  // hash, k
  hashed.reserve(members.size());
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (!members[k].directory) hashed.emplace_back(qHash(clean_member_path(members[k].name)), k);
  }
  std::sort(hashed.begin(), hashed.end());
  std::vector<std::int64_t> earlier(members.size(), -1);
  for (std::size_t i = 0; i < hashed.size();) {
    std::size_t j = i + 1;
    while (j < hashed.size() && hashed[j].first == hashed[i].first) ++j;
    // one path almost always; its members in archive order
    for (std::size_t b = i + 1; b < j; ++b) {
      const QString path = clean_member_path(members[hashed[b].second].name);
      for (std::size_t a = b; a-- > i;) {
        if (clean_member_path(members[hashed[a].second].name) == path) {
          earlier[hashed[b].second] = static_cast<std::int64_t>(hashed[a].second);
          break;
        }
      }
    }
    i = j;
  }
  return earlier;
}

// What writing the members needs on the disk at its peak, from their declared sizes: each
// file is written beside the one it replaces, which goes only once the new one is whole.
qint64 space_needed(const QString& base, const CentralDirectory& directory,
                    const MemberList& members) {
  const std::vector<std::int64_t> earlier = earlier_of_same_path(members);
  std::vector<qint64> sizes(members.size(), 0);  // the size each member's path will have had
  qint64 running = 0, peak = 0;
  for (std::size_t k = 0; k < members.size(); ++k) {
    const PackageMember member = members[k];
    if (member.directory) continue;
    const QString relative = clean_member_path(member.name);
    if (relative.isEmpty()) continue;
    const auto declared = directory.uncompressed(static_cast<std::size_t>(member.index));
    const qint64 size = declared > static_cast<quint64>(std::numeric_limits<qint64>::max() / 4)
                            ? std::numeric_limits<qint64>::max() / 4
                            : static_cast<qint64>(declared);
    qint64 before = 0;
    if (earlier[k] >= 0) {
      before = sizes[static_cast<std::size_t>(earlier[k])];
    } else {
      const QFileInfo existing(base + QLatin1Char('/') + relative);
      before = existing.isFile() && !is_link(existing) ? existing.size() : 0;
    }
    peak = std::max(peak, running + size);
    running += size - before;
    sizes[k] = size;
    if (running > std::numeric_limits<qint64>::max() / 4) return running;
  }
  return peak;
}

QString data_size(qint64 bytes) { return QLocale::c().formattedDataSize(bytes); }

// A member whose place in the directory holds another name, or nothing: the package
// changed between the listing and the extraction.
std::optional<QString> changed_since_listing(const CentralDirectory& directory,
                                             const MemberList& members) {
  for (std::size_t k = 0; k < members.size(); ++k) {
    const PackageMember member = members[k];
    if (member.index < 0 || static_cast<std::size_t>(member.index) >= directory.size() ||
        directory.name(static_cast<std::size_t>(member.index)) != member.name) {
      return member.name + QStringLiteral(": the archive changed after it was listed");
    }
  }
  return std::nullopt;
}

// How far the unpacking may run ahead of the placing.
struct Bounds {
  qint64 ahead_bytes = AHEAD_BYTES;
  std::size_t ahead_members = AHEAD_MEMBERS;
  // declared sizes before each member, for what a run ahead holds in the staging folder
  std::vector<qint64> before;
};

// What staging every file member at once needs: all of them beside the files they replace.
qint64 space_staged(const CentralDirectory& directory, const MemberList& members) {
  qint64 total = 0;
  for (const PackageMember member : members) {
    if (member.directory) continue;
    total += static_cast<qint64>(
        std::min<quint64>(directory.uncompressed(static_cast<std::size_t>(member.index)),
                          static_cast<quint64>(std::numeric_limits<qint64>::max() / 4)));
    if (total > std::numeric_limits<qint64>::max() / 4) break;
  }
  return total;
}

// Refuses a package that does not fit the free space; otherwise the unpacking may run
// ahead by what the free space allows beyond what the placing itself needs. `all_at_once`:
// every member is unpacked before the first is placed.
std::variant<Bounds, QString> check_space(const QString& base, const CentralDirectory& directory,
                                          const MemberList& members, bool arriving = false,
                                          bool all_at_once = false) {
  const qint64 needed =
      all_at_once ? space_staged(directory, members) : space_needed(base, directory, members);
  const QStorageInfo disk(base);
  const bool known_space = disk.isValid() && disk.bytesAvailable() >= 0;
  if (needed > 0 && known_space && needed > disk.bytesAvailable()) {
    return QStringLiteral(
               "Not enough free disk space: the update needs %1 and the disk has %2 free")
        .arg(data_size(needed), data_size(disk.bytesAvailable()));
  }
  Bounds bounds;
  if (known_space) {
    // a package still arriving is placed only once it is whole: the unpacking may then
    // fill whatever the free space allows, or it would wait for the download's end
    const qint64 spare = std::max<qint64>(disk.bytesAvailable() - std::max<qint64>(needed, 0), 0);
    bounds.ahead_bytes = arriving ? spare : std::min(spare, AHEAD_BYTES);
  }
  if (arriving) bounds.ahead_members = ARRIVING_AHEAD_MEMBERS;
  if (all_at_once) {
    // the space for all of them was found above
    bounds.ahead_bytes = std::numeric_limits<qint64>::max() / 4;
    bounds.ahead_members = std::numeric_limits<std::size_t>::max() / 2;
  }
  bounds.before.assign(members.size() + 1, 0);
  for (std::size_t k = 0; k < members.size(); ++k) {
    const quint64 size = members[k].directory
                             ? 0
                             : directory.uncompressed(static_cast<std::size_t>(members[k].index));
    bounds.before[k + 1] =
        bounds.before[k] +
        static_cast<qint64>(std::min<quint64>(size, static_cast<quint64>(bounds.ahead_bytes) + 1));
  }
  return bounds;
}

using UnpackResult = std::variant<Unpacked, QString>;

// The workers that unpack the file members on all cores into the staging folder, ahead
// of the placing within the bounds. Memory stays that of the members under way, whatever
// the package's size.
class Unpacker {
 public:
  Unpacker(const QString& zip_path, const QString& base, const CentralDirectory& directory,
           const MemberList& members, const QString& staging, Bounds bounds,
           const std::atomic<bool>* stop, ArrivingPackage* arriving = nullptr,
           const std::vector<ExpectedContent>* expected = nullptr)
      : zip_path_(zip_path),
        base_(base),
        directory_(directory),
        members_(members),
        staging_(staging),
        bounds_(std::move(bounds)),
        stop_(stop),
        arriving_(arriving),
        expected_(expected) {}
  ~Unpacker() { finish(); }
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  void start() {
    std::size_t files = 0;
    for (std::size_t k = 0; k < members_.size(); ++k) files += !members_[k].directory;
    // more than a few writers only queue on the file system
    for (std::size_t t = 0; t < std::min<std::size_t>(worker_count(files), EXTRACTION_WORKERS);
         ++t) {
      workers_.emplace_back([this] { work(); });
    }
  }

  // The placing waits for member k now.
  void reached(std::size_t k) {
    bool wake = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      placing_ = k;
      wake = held_by_bytes_ || k % WAKE_EVERY == 0;
      held_by_bytes_ = false;
    }
    if (wake) advanced_.notify_all();
  }

  // Member k's result once it is there; nothing when the extraction is stopped first.
  std::optional<UnpackResult> take(std::size_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = results_.end();
    while ((found = results_.find(k)) == results_.end() && !stopped(stop_)) {
      landed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (found == results_.end()) return std::nullopt;
    Waiting waiting = std::move(found->second);
    results_.erase(found);
    lock.unlock();
    if (auto* reason = std::get_if<QString>(&waiting)) return UnpackResult(std::move(*reason));
    const Staged& staged = std::get<Staged>(waiting);
    const QByteArray digest(reinterpret_cast<const char*>(staged.digest.data()),
                            static_cast<int>(staged.digest.size()));
    return UnpackResult(Unpacked{folder_of(staged.worker) + QLatin1Char('/') + staged.name,
                                 digest.toHex().toStdString(),
                                 {},
                                 0});
  }

  // What was unpacked but never placed goes with the staging folder.
  void finish() {
    quit_ = true;
    advanced_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

 private:
  // The member being placed always goes on; the others only within the bounds.
  void wait_for_room(std::size_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (k != placing_ && !quit_ && !stopped(stop_)) {
      const bool bytes_fit =
          bounds_.before[k + 1] - bounds_.before[placing_ + 1] <= bounds_.ahead_bytes;
      if (bytes_fit && k < placing_ + bounds_.ahead_members) break;
      held_by_bytes_ = held_by_bytes_ || !bytes_fit;
      advanced_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }

  void work() {
    QFile own(zip_path_);
    // an arriving package may not be there yet: it is opened once its first bytes are
    bool opened = !arriving_ && own.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // a folder of its own, so that the workers do not queue on one folder's lock
    const int number = worker_number_++;
    const QString mine = folder_of(number);
    std::error_code made;
    std::filesystem::create_directory(native_path(mine), made);
    for (std::size_t k; (k = next_.fetch_add(1)) < members_.size();) {
      wait_for_room(k);
      if (quit_ || stopped(stop_)) break;
      UnpackResult result;
      const PackageMember member = members_[k];
      if (!member.directory) {
        const CentralRecord record = directory_.record(static_cast<std::size_t>(member.index));
        if (arriving_) {
          result = unpack_arriving(own, opened, record, mine, made);
        } else {
          result = !opened ? UnpackResult(shown(zip_path_) + ": " + own.errorString())
                   : made  ? UnpackResult(shown(mine) + ": " + system_words(made))
                           : unpack_file(own, directory_, record, mine, &quit_, nullptr, nullptr,
                                         expected_ != nullptr);
        }
        if (auto* unpacked = std::get_if<Unpacked>(&result)) {
          if (auto reason = differs(*unpacked, k)) {
            QFile::remove(unpacked->temporary);
            result = std::move(*reason);
          } else {
            give_permissions(*unpacked, member);
          }
        }
      }
      Waiting waiting;
      if (auto* unpacked = std::get_if<Unpacked>(&result)) {
        Staged staged{number, QFileInfo(unpacked->temporary).fileName(), {}};
        const QByteArray digest = QByteArray::fromHex(QByteArray::fromStdString(unpacked->digest));
        std::copy_n(digest.constData(), std::min<int>(digest.size(), 16), staged.digest.begin());
        waiting = std::move(staged);
      } else {
        waiting = std::move(std::get<QString>(result));
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        results_.emplace(k, std::move(waiting));
      }
      landed_.notify_all();
    }
  }

  // A member of a package still arriving, once its bytes are on disk: its local header
  // first, which the listing of the package's end could not read, then its data.
  UnpackResult unpack_arriving(QFile& own, bool& opened, const CentralRecord& listed,
                               const QString& mine, const std::error_code& made) {
    if (made) return shown(mine) + ": " + system_words(made);
    if (arriving_->wait_for(listed.local_header + LOCAL_HEADER_SIZE, &quit_) !=
        ArrivingPackage::Wait::there) {
      return STOPPED;
    }
    if (!opened && !(opened = own.open(QIODevice::ReadOnly | QIODevice::Unbuffered))) {
      return shown(zip_path_) + ": " + own.errorString();
    }
    const QByteArray local = FileZipSource(own).read_at(listed.local_header, LOCAL_HEADER_SIZE);
    if (local.size() != LOCAL_HEADER_SIZE || !local.startsWith(QByteArray("PK\x03\x04", 4))) {
      return QStringLiteral("its local header is missing; the archive is damaged");
    }
    CentralRecord record = listed;
    record.local_flags = le16(local, 6);
    record.local_method = le16(local, 8);
    record.data_start = record.local_header + LOCAL_HEADER_SIZE + le16(local, 26) + le16(local, 28);
    record.data_end = record.data_start + static_cast<qint64>(record.compressed);
    if (record.data_end > directory_.start) {
      return QStringLiteral("its data runs past the end of the archive's members");
    }
    // the head of its data (an LZMA header is looked at first); the rest, with the data
    // descriptor that may follow it, is unpacked as it arrives
    const qint64 member_end = std::min(directory_.start, record.data_end + DATA_DESCRIPTOR_BYTES);
    if (arriving_->wait_for(std::min(member_end, record.data_start + LZMA_HEADER_BYTES), &quit_) !=
        ArrivingPackage::Wait::there) {
      return STOPPED;
    }
    const QByteArray central = directory_.record_bytes_at(listed.record_at, listed.record_size);
    const std::function<bool(qint64)> arrived = [this](qint64 size) {
      return arriving_->wait_for(size, &quit_) == ArrivingPackage::Wait::there;
    };
    return unpack_file(own, directory_, record, mine, &quit_, &central, &arrived);
  }

  // Why member k's unpacked file is not what the publisher vouches for, or nothing.
  std::optional<QString> differs(const Unpacked& unpacked, std::size_t k) const {
    if (!expected_) return std::nullopt;
    const ExpectedContent& wanted = (*expected_)[k];
    if (unpacked.size != wanted.size) {
      return QStringLiteral("it holds %1 bytes, the update index says %2; nothing was placed")
          .arg(unpacked.size)
          .arg(wanted.size);
    }
    if (QString::fromStdString(unpacked.sha256) != wanted.sha256) {
      return QStringLiteral("its SHA-256 is %1, the update index says %2; nothing was placed")
          .arg(QString::fromStdString(unpacked.sha256), wanted.sha256);
    }
    return std::nullopt;
  }

  // A replaced file keeps its permissions (a game program stays a program); a new one gets
  // those of any new file, not the temporary file's private ones; never a read-only
  // attribute, which would make the next update of it fail on Windows.
  void give_permissions(const Unpacked& unpacked, const PackageMember& member) const {
    const QFileInfo previous(base_ + QLatin1Char('/') + clean_member_path(member.name));
    QFile::setPermissions(unpacked.temporary,
                          previous.isFile() ? previous.permissions() : NEW_FILE_PERMISSIONS);
    platform::clear_read_only(utf8(unpacked.temporary));
  }

  const QString& zip_path_;
  const QString& base_;
  const CentralDirectory& directory_;
  const MemberList& members_;
  const QString staging_;
  const Bounds bounds_;
  const std::atomic<bool>* const stop_;
  ArrivingPackage* const arriving_;
  const std::vector<ExpectedContent>* const expected_;
  std::mutex mutex_;
  std::condition_variable landed_, advanced_;
  // What waits for the placing: a run ahead may hold many small members, so each is its
  // staged file's name in its worker's folder and its digest, not a whole path and text.
  struct Staged {
    int worker = 0;
    QString name;
    std::array<unsigned char, 16> digest{};
  };
  using Waiting = std::variant<Staged, QString>;
  QString folder_of(int worker) const {
    return staging_ + QLatin1Char('/') + QString::number(worker);
  }
  std::unordered_map<std::size_t, Waiting> results_;
  std::atomic<bool> quit_{false};
  std::atomic<std::size_t> next_{0};
  std::size_t placing_ = 0;     // under `mutex_`: the member the placing waits for
  bool held_by_bytes_ = false;  // under `mutex_`: a worker waits for the free space
  std::atomic<int> worker_number_{0};
  std::vector<std::thread> workers_;
};

// Why a cleaned name can be neither a file nor a folder, or nothing.
std::optional<QString> refused_name(const QString& relative, bool directory) {
  if (relative.contains(QChar(0))) return QStringLiteral("the name holds a NUL character");
  const QString device = device_component(relative);
  if (!device.isEmpty()) {
    return device + QStringLiteral(" is a device name on Windows, never a file or folder");
  }
  if (relative.isEmpty() && !directory) {
    return QStringLiteral("the name leaves no file name to write");
  }
  return std::nullopt;
}

// Each member is checked, laid out and renamed into place in archive order, once those
// before it are in place, so the result is that of one member after the other: nothing
// after a failing member is placed, and its folders are never made.
class Placement {
 public:
  Placement(const QString& base, const MemberList& members, Staging& staging, Unpacker& unpacker,
            const std::function<void(std::size_t)>& after_each, const std::atomic<bool>* stop,
            FileDigests* digests, bool checked_first = false)
      : base_(base),
        members_(members),
        staging_(staging),
        unpacker_(unpacker),
        after_each_(after_each),
        stop_(stop),
        digests_(digests),
        checked_first_(checked_first) {}

  std::optional<QString> place_in_order() {
    if (checked_first_) {
      if (auto error = take_all()) return error;
    }
    for (std::size_t k = 0; k < members_.size(); ++k) {
      if (auto error = place(k)) return error;
      if (after_each_) after_each_(k);
    }
    return std::nullopt;
  }

  // The members whose files were renamed into place, in archive order.
  const std::vector<std::size_t>& placed() const { return placed_; }

 private:
  QString failure(std::size_t k, const QString& reason) const {
    return members_[k].name + ": " + reason;
  }

  // Every file member's result, before any is placed: the first that failed or differs
  // from what was expected ends the extraction with nothing placed.
  std::optional<QString> take_all() {
    taken_.resize(members_.size());
    for (std::size_t k = 0; k < members_.size(); ++k) {
      unpacker_.reached(k);
      const PackageMember member = members_[k];
      const QString relative = clean_member_path(member.name);
      if (auto reason = refused_name(relative, member.directory)) return failure(k, *reason);
      if (member.directory || relative.isEmpty()) continue;
      taken_[k] = unpacker_.take(k);
      if (!taken_[k]) return STOPPED;
      if (auto* reason = std::get_if<QString>(&*taken_[k])) {
        return *reason == STOPPED ? *reason : failure(k, *reason);
      }
    }
    return std::nullopt;
  }

  std::optional<QString> place(std::size_t k) {
    unpacker_.reached(k);
    if (stopped(stop_)) return STOPPED;
    const PackageMember member = members_[k];
    const QString relative = clean_member_path(member.name);
    if (auto reason = refused_name(relative, member.directory)) return failure(k, *reason);
    if (relative.isEmpty()) return std::nullopt;
    platform::EntryKind target_kind = platform::EntryKind::missing;
    if (auto reason = prepare_path(base_, relative, member.directory, &target_kind)) {
      return failure(k, *reason);
    }
    if (member.directory) return std::nullopt;
    return place_file(k, relative, target_kind);
  }

  std::optional<QString> place_file(std::size_t k, const QString& relative,
                                    platform::EntryKind target_kind) {
    const std::optional<UnpackResult> result =
        checked_first_ ? std::move(taken_[k]) : unpacker_.take(k);
    if (!result) return STOPPED;
    if (auto* reason = std::get_if<QString>(&*result)) {
      return *reason == STOPPED ? *reason : failure(k, *reason);
    }
    const Unpacked& unpacked = std::get<Unpacked>(*result);
    const QString target = base_ + QLatin1Char('/') + relative;
    if (target_kind == platform::EntryKind::regular && opens_protected_file(k, relative, target)) {
      return std::nullopt;
    }
    if (auto reason = put_in_place(unpacked.temporary, target)) return failure(k, *reason);
    placed_.push_back(k);
    if (digests_) {
      const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(unpacked.digest));
      std::array<unsigned char, 16> digest{};
      std::copy_n(bytes.constData(), std::min<int>(bytes.size(), 16), digest.begin());
      digests_->insert(QDir::toNativeSeparators(relative), digest);
    }
    return std::nullopt;
  }

  // The file a name opens decides, not the name: a short name of Windows may stand for
  // the running launcher or the player's settings. Such a member is skipped.
  bool opens_protected_file(std::size_t k, const QString& relative, const QString& target) const {
    const PackageMember member = members_[k];
    const QString opened = QString::fromStdString(platform::long_name(utf8(target)));
    const QString long_relative = relative.left(relative.lastIndexOf(QLatin1Char('/')) + 1) +
                                  opened.mid(std::max(opened.lastIndexOf(QLatin1Char('/')),
                                                      opened.lastIndexOf(QLatin1Char('\\'))) +
                                             1);
    if (long_relative == relative || !is_skipped_member({member.index, long_relative, false})) {
      return false;
    }
    _dbg("[UPDATE] Skipped " + member.name.toStdString() + ": it names " +
         long_relative.toStdString() + ", which an update never replaces");
    return true;
  }

  // Renames the staged file over `target`; the reason it cannot, without the member's name.
  std::optional<QString> put_in_place(const QString& temporary, const QString& target) {
    platform::ReplaceResult placed = platform::replace_file(utf8(temporary), utf8(target));
    if (placed.outcome == platform::ReplaceOutcome::other_volume) {
      // a folder on another file system: staged again beside it, so the rename stays there
      const QString parent = QFileInfo(target).path();
      auto& beside = elsewhere_[parent];
      if (!beside) {
        auto made_there = Staging::make(parent, &staging_);
        if (auto* error = std::get_if<QString>(&made_there)) return *error;
        beside = std::move(std::get<std::unique_ptr<Staging>>(made_there));
      }
      const Copied copied = copy_into(temporary, beside->path());
      if (copied.error) return copied.error;
      placed = platform::replace_file(utf8(copied.path), utf8(target));
    }
    if (placed.outcome == platform::ReplaceOutcome::in_use) {
      return QStringLiteral("the file is in use; is the game still running?");
    }
    if (placed.outcome != platform::ReplaceOutcome::done) return platform_words(placed.error);
    return std::nullopt;
  }

  const QString& base_;
  const MemberList& members_;
  Staging& staging_;
  Unpacker& unpacker_;
  const std::function<void(std::size_t)>& after_each_;
  const std::atomic<bool>* const stop_;
  FileDigests* const digests_;
  const bool checked_first_;
  std::vector<std::optional<UnpackResult>> taken_;  // with `checked_first_`, by member
  // staging folders beside targets on other file systems, by the target's folder
  QHash<QString, std::shared_ptr<Staging>> elsewhere_;
  std::vector<std::size_t> placed_;
};

}  // namespace

PackageListing list_package(const QString& zip_path) {
  PackageListing listing;
  QFile zip(zip_path);
  if (!zip.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    listing.error = shown(zip_path) + ": " + zip.errorString();
    return listing;
  }
  // our own reader decides what is a zip: libarchive's guess refuses an empty archive
  // and one whose comment is longer than it looks back; it is handed only members
  auto directory = read_central_directory(zip);
  if (auto* error = std::get_if<QString>(&directory)) {
    listing.error = *error;
    return listing;
  }
  auto read = std::make_shared<CentralDirectory>(std::move(std::get<CentralDirectory>(directory)));
  std::vector<int> positions(read->size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int>(i);
  listing.members = MemberList(read, std::move(positions));
  listing.directory = std::move(read);
  return listing;
}

std::optional<QString> extract_package(const QString& zip_path, const QString& folder,
                                       const MemberList& members,
                                       const std::function<void(std::size_t)>& after_each,
                                       const std::atomic<bool>* stop, FileDigests* digests,
                                       const CentralDirectory* listed,
                                       const std::vector<ExpectedContent>* expected) {
  QFile zip(zip_path);
  if (!zip.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    return shown(zip_path) + ": " + zip.errorString();
  }
  std::variant<CentralDirectory, QString> read;
  if (!listed) {
    read = read_central_directory(zip);
    if (auto* error = std::get_if<QString>(&read)) return *error;
  }
  const CentralDirectory& directory = listed ? *listed : std::get<CentralDirectory>(read);
  const QString base = QDir::cleanPath(folder);
  if (auto error = changed_since_listing(directory, members)) return error;
  if (expected && expected->size() != members.size()) {
    return QStringLiteral("the members to check do not match the members to extract");
  }
  auto bounds = check_space(base, directory, members, false, expected != nullptr);
  if (auto* error = std::get_if<QString>(&bounds)) return *error;

  // a launcher that was ended during an extraction left its staging folder behind
  remove_stale_staging(base);
  auto made = Staging::make(base);
  if (auto* error = std::get_if<QString>(&made)) return *error;
  const std::unique_ptr<Staging> staging = std::move(std::get<std::unique_ptr<Staging>>(made));
  if (digests) digests->reserve(members.size());
  Unpacker unpacker(zip_path, base, directory, members, staging->path(),
                    std::move(std::get<Bounds>(bounds)), stop, nullptr, expected);
  unpacker.start();
  Placement placement(base, members, *staging, unpacker, after_each, stop, digests,
                      expected != nullptr);
  std::optional<QString> outcome = placement.place_in_order();
  unpacker.finish();
  if (outcome) return outcome;
  // all at once, after the last placement: the caller records the files next
  const std::vector<std::size_t>& placed = placement.placed();
  const auto unflushed = flush_files(placed.size(), [&](std::size_t i) {
    return base + QLatin1Char('/') + clean_member_path(members[placed[i]].name);
  });
  if (unflushed) return members[placed[unflushed->index]].name + ": " + unflushed->words;
  return std::nullopt;
}

namespace {

// The package's end alone. A local header that is not there reads as an empty one, so that
// the records list; what it really says is read when the member's bytes arrive.
class EndSource final : public ZipSource {
 public:
  explicit EndSource(const PackageEnd& end) : end_(end) {}
  qint64 size() const override { return end_.size; }
  QByteArray read_at(qint64 at, qint64 size) override {
    if (at >= end_.at && at + size <= end_.at + end_.bytes.size()) {
      return end_.bytes.mid(static_cast<int>(at - end_.at), static_cast<int>(size));
    }
    if (size == LOCAL_HEADER_SIZE && at >= 0 && at < end_.at) {
      QByteArray local(LOCAL_HEADER_SIZE, '\0');
      std::copy_n("PK\x03\x04", 4, local.begin());
      return local;
    }
    if (at < end_.at) needs_from_ = std::min(needs_from_.value_or(at), std::max<qint64>(at, 0));
    return {};
  }
  QString error_words() const override {
    return QStringLiteral("the package's end does not hold its central directory");
  }
  // the directory keeps the end's own bytes rather than a copy of them
  std::pair<QByteArray, qint64> read_holding(qint64 at, qint64 size) override {
    if (at >= end_.at && at + size <= end_.at + end_.bytes.size()) return {end_.bytes, end_.at};
    return {read_at(at, size), at};
  }
  std::optional<qint64> needs_from() const { return needs_from_; }

 private:
  const PackageEnd& end_;
  std::optional<qint64> needs_from_;
};

}  // namespace

PackageListing list_package_end(const PackageEnd& end, qint64* needs_from) {
  PackageListing listing;
  EndSource source(end);
  auto directory = read_central_directory(source);
  if (auto* error = std::get_if<QString>(&directory)) {
    if (needs_from && source.needs_from()) *needs_from = *source.needs_from();
    listing.error = *error;
    return listing;
  }
  auto read = std::make_shared<CentralDirectory>(std::move(std::get<CentralDirectory>(directory)));
  std::vector<int> positions(read->size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int>(i);
  listing.members = MemberList(read, std::move(positions));
  listing.directory = std::move(read);
  return listing;
}

void ArrivingPackage::began(long long offset, const std::string& validator) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // bytes written before this answer are kept only when it goes on after them
    if (validator != validator_ || (!first_ && offset != size_)) usable_ = false;
    first_ = false;
    size_ = offset;
  }
  changed_.notify_all();
}

void ArrivingPackage::written(long long size) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    size_ = size;
    if (size_ < wake_at_) return;
    wake_at_ = std::numeric_limits<long long>::max();
  }
  changed_.notify_all();
}

void ArrivingPackage::ended(bool whole) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    whole_ = whole;
  }
  changed_.notify_all();
}

ArrivingPackage::Wait ArrivingPackage::wait_for(long long size, const std::atomic<bool>* stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (!usable_) return Wait::gone;
    if (size_ >= size) return Wait::there;
    if (ended_) return Wait::gone;
    if (stopped(stop)) return Wait::stopped;
    wake_at_ = std::min(wake_at_, size);
    // the stop flag is no condition of ours: looked at now and then
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

bool ArrivingPackage::wait_until_ended() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return ended_; });
  return whole_ && usable_;
}

ArrivingOutcome extract_arriving_package(const QString& zip_path, const QString& folder,
                                         const MemberList& members,
                                         const std::function<void(std::size_t)>& after_each,
                                         const std::atomic<bool>* stop, FileDigests* digests,
                                         const CentralDirectory& listed,
                                         ArrivingPackage& arriving) {
  const QString base = QDir::cleanPath(folder);
  if (auto error = changed_since_listing(listed, members)) return {false, error};
  auto bounds = check_space(base, listed, members, true);
  if (auto* error = std::get_if<QString>(&bounds)) return {false, *error};
  remove_stale_staging(base);
  auto made = Staging::make(base);
  if (auto* error = std::get_if<QString>(&made)) return {false, *error};
  const std::unique_ptr<Staging> staging = std::move(std::get<std::unique_ptr<Staging>>(made));
  if (digests) digests->reserve(members.size());
  Unpacker unpacker(zip_path, base, listed, members, staging->path(),
                    std::move(std::get<Bounds>(bounds)), stop, &arriving);
  unpacker.start();
  if (!arriving.wait_until_ended()) return {true, std::nullopt};

  // the whole package is there: its own listing decides, and the workers must have gone
  // by the same one
  QFile zip(zip_path);
  if (!zip.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    return {false, shown(zip_path) + ": " + zip.errorString()};
  }
  FileZipSource source(zip);
  const auto holds = holds_directory(source, listed);
  if (auto* error = std::get_if<QString>(&holds)) return {false, *error};
  if (!std::get<bool>(holds)) {
    return {false, QStringLiteral("The update package changed while it was downloaded")};
  }
  Placement placement(base, members, *staging, unpacker, after_each, stop, digests);
  std::optional<QString> outcome = placement.place_in_order();
  unpacker.finish();
  if (outcome) return {false, outcome};
  // as extract_package does: the caller records the files next
  const std::vector<std::size_t>& placed = placement.placed();
  const auto unflushed = flush_files(placed.size(), [&](std::size_t i) {
    return base + QLatin1Char('/') + clean_member_path(members[placed[i]].name);
  });
  if (unflushed) return {false, members[placed[unflushed->index]].name + ": " + unflushed->words};
  return {false, std::nullopt};
}

MemberList::MemberList(std::shared_ptr<const CentralDirectory> directory,
                       std::vector<int> positions)
    : directory_(std::move(directory)), positions_(std::move(positions)) {}

PackageMember MemberList::operator[](std::size_t k) const {
  if (!directory_) return given_[k];
  const int index = positions_[k];
  QString name = directory_->name(static_cast<std::size_t>(index));
  const bool folder = name.endsWith(QLatin1Char('/'));
  return {index, std::move(name), folder};
}

MemberList MemberList::kept(const std::function<bool(const PackageMember&)>& keep) const {
  if (!directory_) {
    std::vector<PackageMember> members;
    for (const PackageMember& member : given_) {
      if (keep(member)) members.push_back(member);
    }
    return members;
  }
  std::vector<int> positions;
  positions.reserve(positions_.size());
  for (std::size_t k = 0; k < positions_.size(); ++k) {
    if (keep((*this)[k])) positions.push_back(positions_[k]);
  }
  positions.shrink_to_fit();
  return {directory_, std::move(positions)};
}

void FileDigests::insert(const QString& path, const Digest& digest) {
  const std::string key = path.toStdString();
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t slot = slot_of(key);
  if (slots_[slot] != FREE) {
    entries_[slots_[slot]].digest = digest;
    return;
  }
  std::size_t shared = 0;
  if (entries_.size() % WHOLE_EVERY != 0) {
    const std::size_t most = std::min<std::size_t>({key.size(), last_.size(), 0xffff});
    while (shared < most && key[shared] == last_[shared]) ++shared;
  }
  // a zip's names are shorter than 64 KiB: a longer path would be cut, and never found
  const std::size_t rest = std::min<std::size_t>(key.size() - shared, 0xffff);
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back({static_cast<std::uint32_t>(paths_.size()), static_cast<std::uint16_t>(shared),
                      static_cast<std::uint16_t>(rest), digest});
  paths_.append(key, shared, rest);
  path_bytes_ += shared + rest;
  last_ = key.substr(0, shared + rest);
}

std::string FileDigests::path_of(std::size_t i) const {
  std::string path;
  for (std::size_t j = i - i % WHOLE_EVERY; j <= i; ++j) {
    const Entry& entry = entries_[j];
    path.resize(entry.shared);
    path.append(paths_, entry.at, entry.size);
  }
  return path;
}

void FileDigests::reserve(std::size_t count) {
  const std::size_t total = entries_.size() + count;
  entries_.reserve(total);
  if (total * 2 > slots_.size()) {
    std::size_t wanted = std::max<std::size_t>(64, slots_.size());
    while (total * 2 > wanted) wanted *= 2;
    rehash(wanted);
  }
}

const FileDigests::Digest* FileDigests::find(const QString& path) const {
  if (slots_.empty()) return nullptr;
  const std::uint32_t index = slots_[slot_of(path.toStdString())];
  return index == FREE ? nullptr : &entries_[index].digest;
}

QString FileDigests::const_iterator::key() const {
  return QString::fromStdString(digests_->path_of(i_));
}

// The slot that holds `path`, or the free one where it would go.
std::size_t FileDigests::slot_of(const std::string& path) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>()(path) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t index = slots_[slot];
    if (index == FREE) return slot;
    const Entry& entry = entries_[index];
    // the end first, which tells almost every other path apart at once
    if (path.size() == std::size_t{entry.shared} + entry.size &&
        path.compare(entry.shared, entry.size, paths_, entry.at, entry.size) == 0 &&
        path == path_of(index)) {
      return slot;
    }
  }
}

void FileDigests::grow() { rehash(std::max<std::size_t>(64, slots_.size() * 2)); }

void FileDigests::rehash(std::size_t wanted) {
  slots_.assign(wanted, FREE);
  const std::size_t mask = slots_.size() - 1;
  std::string path;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    path.resize(entry.shared);
    path.append(paths_, entry.at, entry.size);
    std::size_t slot = std::hash<std::string_view>()(path) & mask;
    while (slots_[slot] != FREE) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(i);
  }
}

int download_percentage(long long downloaded, long long total) {
  if (total <= 0 || downloaded <= 0) return 0;
  // a body far longer than announced must not wrap round into the bar's range
  const long long percent = downloaded > std::numeric_limits<long long>::max() / 100
                                ? std::numeric_limits<long long>::max()
                                : downloaded * 100 / total;
  return static_cast<int>(std::min<long long>(percent, std::numeric_limits<int>::max()));
}

}  // namespace kelvanor
