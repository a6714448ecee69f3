// The repair reads the package from afar as a zip of its own: the end with the central
// directory first, then the byte ranges of the wanted members. Those ranges are written
// one after the other into a small local zip whose directory lists only them, at their
// new offsets, so that the update's extraction unpacks them with all of its rules.
#include "update/repair.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <string>

#include "base/dbg.h"
#include "net/http_range.h"
#include "platform/own_files.h"
#include "update/file_words.h"
#include "update/manifest.h"
#include "update/member_paths.h"
#include "update/package_download.h"
#include "update/zip_directory.h"

namespace kelvanor {

namespace {

// the end record with the longest comment a zip may have
constexpr qint64 TAIL_SIZE = 0xffff + 22;
// more ranges than this are joined over the smallest gaps between them
constexpr std::size_t MOST_RANGES = 8;
constexpr std::size_t CHUNK_LIMIT = std::size_t{512} * 1024;
constexpr quint32 MAX32 = 0xffffffffu;
constexpr int CENTRAL_RECORD_SIZE = 46;
// a directory of a million members is smaller than this
constexpr qint64 MOST_HELD = qint64{256} << 20;
// the ZIP64 end record and its locator, which stand right before the end record
constexpr qint64 ZIP64_END_SIZE = 56 + 20;

const QString CHANGED = QStringLiteral(
    "The update package on the server changed while it was being read; please try again");

// Why a ranged read cannot go on.
enum class Trouble { none, refused, changed };

// The bytes of a package on the server, read by ranges. Every answer must carry the
// validator of the first one, so that no two packages are ever mixed.
class RangedPackage final : public ZipSource {
 public:
  using Sink = std::function<std::optional<std::string>(std::string_view)>;

  RangedPackage(HttpRequest request, const std::atomic<bool>* stop)
      : request_(std::move(request)), stop_(stop) {}

  // Asks for the package's end; false with the trouble or the error set.
  bool open() {
    const qint64 want = TAIL_SIZE;
    QByteArray tail;
    if (!fetch(-want, want, [&](std::string_view chunk) {
          tail.append(chunk.data(), static_cast<int>(chunk.size()));
          return std::optional<std::string>();
        })) {
      return false;
    }
    const qint64 tail_at = total_ - tail.size();
    pieces_.push_back({tail_at, tail});
    // what the directory's reader asks for next, in the same request: the records before
    // the end record, or the ZIP64 end records that say where they are
    const int end_at = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end_at < 0 || end_at + 22 > tail.size()) return true;
    const qint64 end_position = tail_at + end_at;
    const quint32 size = le32(tail, end_at + 12);
    const bool zip64 = size == MAX32 || le32(tail, end_at + 16) == MAX32;
    const qint64 from = end_position - (zip64 ? ZIP64_END_SIZE : static_cast<qint64>(size));
    if (from >= 0 && from < tail_at) read_at(from, tail_at - from);
    return error_.isEmpty();
  }

  qint64 size() const override { return total_; }

  QByteArray read_at(qint64 at, qint64 size) override {
    if (at < 0 || size <= 0 || at >= total_) return {};
    const qint64 end = std::min(total_, at + size);
    if (auto held = held_bytes(at, end)) return *held;
    // what is read this way is held in memory: the end records and the directory
    if (end - at > MOST_HELD) {
      error_ = QStringLiteral(
                   "The package's central directory (%1 bytes) is larger than the "
                   "launcher reads")
                   .arg(end - at);
      return {};
    }
    // what an earlier answer holds at the end of the span is not asked again
    qint64 ask_end = end;
    for (const Piece& piece : pieces_) {
      if (piece.at > at && piece.at < ask_end && piece.at + piece.bytes.size() >= end) {
        ask_end = piece.at;
      }
    }
    QByteArray bytes;
    if (!fetch(at, ask_end - at, [&](std::string_view chunk) {
          bytes.append(chunk.data(), static_cast<int>(chunk.size()));
          return std::optional<std::string>();
        })) {
      return {};
    }
    if (ask_end < end) bytes += *held_bytes(ask_end, end);
    pieces_.push_back({at, bytes});
    return bytes;
  }

  QString error_words() const override { return error_; }

  // Streams [at, at + size) into `out`.
  bool copy_into(QFile& out, qint64 at, qint64 size) {
    auto write = [&](const char* data, qint64 length) -> std::optional<std::string> {
      for (qint64 written = 0; written < length;) {
        const qint64 n = out.write(data + written, length - written);
        if (n <= 0) return (shown(out.fileName()) + ": " + out.errorString()).toStdString();
        written += n;
      }
      return std::nullopt;
    };
    const qint64 end = at + size;
    qint64 ask_end = end;
    for (const Piece& piece : pieces_) {
      if (piece.at > at && piece.at < ask_end && piece.at + piece.bytes.size() >= end) {
        ask_end = piece.at;
      }
    }
    if (auto held = held_bytes(at, end)) ask_end = at;
    if (ask_end > at && !fetch(at, ask_end - at, [&](std::string_view chunk) {
          return write(chunk.data(), static_cast<qint64>(chunk.size()));
        })) {
      return false;
    }
    if (ask_end < end) {
      const QByteArray rest = *held_bytes(ask_end, end);
      if (auto error = write(rest.constData(), rest.size())) {
        error_ = QString::fromStdString(*error);
        return false;
      }
    }
    return true;
  }

  Trouble trouble() const { return trouble_; }
  long long fetched() const { return fetched_; }
  void on_bytes(std::function<void(qint64)> counter) { counter_ = std::move(counter); }

 private:
  struct Piece {
    qint64 at;
    QByteArray bytes;
  };

  std::optional<QByteArray> held_bytes(qint64 at, qint64 end) const {
    for (const Piece& piece : pieces_) {
      if (piece.at <= at && end <= piece.at + piece.bytes.size()) {
        return piece.bytes.mid(static_cast<int>(at - piece.at), static_cast<int>(end - at));
      }
    }
    return std::nullopt;
  }

  // One range request: the last `size` bytes when `at` is negative, else [at, at + size).
  bool fetch(qint64 at, qint64 size, const Sink& sink) {
    HttpRequest request = request_;
    request.headers.emplace_back(
        "Range", at < 0 ? "bytes=-" + std::to_string(size) : range_header(at, at + size - 1));
    qint64 expected = 0, received = 0;
    const HttpResult result = http_get_streamed(
        request,
        [&](const HttpResponse& head) -> std::optional<std::string> {
          if (head.status != 200 && head.status != 206) {
            return "File not found (HTTP " + std::to_string(head.status) + ")";
          }
          const Validator validator = response_validator(head.headers);
          if (validator_.kind != Validator::Kind::none && validator != validator_) {
            trouble_ = Trouble::changed;
            return CHANGED.toStdString();
          }
          const auto encoding = header_value(head.headers, "content-encoding");
          const auto content_range = header_value(head.headers, "content-range");
          // a plain value rather than an optional: GCC's -O2 takes the optional's fields
          // for unset on the paths below
          ContentRange served;
          bool ranged = false;
          if (content_range) {
            if (auto reading = parse_content_range(*content_range).range) {
              served = *reading;
              ranged = served.total.has_value();
            }
          }
          // without a validator no two answers can be told to be of one package
          if (head.status != 206 || validator.kind == Validator::Kind::none || !ranged ||
              (encoding && *encoding != "identity")) {
            trouble_ = Trouble::refused;
            return std::string("the server does not serve byte ranges");
          }
          const qint64 total = served.total.value_or(0);
          const qint64 first = at < 0 ? std::max<qint64>(0, total - size) : at;
          const qint64 last = at < 0 ? total - 1 : std::min(at + size, total) - 1;
          if (total_ >= 0 && total != total_) {
            trouble_ = Trouble::changed;
            return CHANGED.toStdString();
          }
          if (served.first != first || served.last != last || at + size > total) {
            trouble_ = Trouble::refused;
            return std::string("the server answered another range than the one asked for");
          }
          validator_ = validator;
          total_ = total;
          expected = last - first + 1;
          return std::nullopt;
        },
        [&](std::string_view chunk) -> std::optional<std::string> {
          if (stop_ && *stop_) return std::string("stopped");
          received += static_cast<qint64>(chunk.size());
          fetched_ += static_cast<long long>(chunk.size());
          if (received > expected) return std::string("the server sent more than the range");
          if (counter_) counter_(static_cast<qint64>(chunk.size()));
          return sink(chunk);
        },
        CHUNK_LIMIT);
    if (result.error) {
      error_ = QString::fromStdString(*result.error);
      return false;
    }
    if (received != expected) {
      error_ = QStringLiteral("The server sent %1 of the %2 bytes asked for")
                   .arg(received)
                   .arg(expected);
      return false;
    }
    return true;
  }

  const HttpRequest request_;
  const std::atomic<bool>* const stop_;
  Validator validator_;
  qint64 total_ = -1;
  std::vector<Piece> pieces_;
  Trouble trouble_ = Trouble::none;
  QString error_;
  long long fetched_ = 0;
  std::function<void(qint64)> counter_;
};

QString slashed(const QString& path) { return QDir::fromNativeSeparators(path); }

// The kept file members that bring the failing files, in archive order; the failing
// files that none brings. Every member of a path counts: in archive order the last wins,
// as it does in a whole update.
struct Selection {
  std::vector<std::size_t> records;
  std::vector<QString> unbrought;
};

Selection select_members(const CentralDirectory& directory, const std::vector<QString>& failing) {
  QSet<QString> exact, folded;
  for (const QString& path : failing) {
    exact.insert(slashed(path));
    folded.insert(slashed(path).toLower());
  }
  Selection selection;
  QSet<QString> brought, brought_folded;
  std::vector<std::size_t> by_case;
  for (std::size_t i = 0; i < directory.size(); ++i) {
    const QString name = directory.name(i);
    const PackageMember member{static_cast<int>(i), name, name.endsWith(QLatin1Char('/'))};
    if (member.directory || is_skipped_member(member)) continue;
    const QString cleaned = clean_member_path(member.name);
    if (exact.contains(cleaned)) {
      selection.records.push_back(i);
      brought.insert(cleaned);
    } else if (folded.contains(cleaned.toLower())) {
      by_case.push_back(i);
    }
  }
  // a name in another letter case stands in only where the exact one is not there: the
  // game folder on Windows does not tell them apart
  for (const std::size_t i : by_case) {
    const QString cleaned = clean_member_path(directory.name(i)).toLower();
    bool exact_there = false;
    for (const QString& path : brought) exact_there = exact_there || path.toLower() == cleaned;
    if (!exact_there) {
      selection.records.push_back(i);
      brought_folded.insert(cleaned);
    }
  }
  std::sort(selection.records.begin(), selection.records.end());
  for (const QString& path : failing) {
    if (!brought.contains(slashed(path)) && !brought_folded.contains(slashed(path).toLower())) {
      selection.unbrought.push_back(path);
    }
  }
  return selection;
}

struct Span {
  qint64 begin = 0, end = 0;
};

// Where each chosen member lies with its local header and whatever follows its data (a
// data descriptor): up to the next member's local header, or to the directory.
std::vector<Span> member_spans(const CentralDirectory& directory,
                               const std::vector<std::size_t>& chosen) {
  std::vector<qint64> starts;
  starts.reserve(directory.size());
  for (std::size_t i = 0; i < directory.size(); ++i) starts.push_back(directory.local_header(i));
  std::sort(starts.begin(), starts.end());
  std::vector<Span> spans;
  for (const std::size_t i : chosen) {
    const qint64 begin = directory.local_header(i);
    const auto next = std::upper_bound(starts.begin(), starts.end(), begin);
    spans.push_back({begin, next == starts.end() ? directory.start : *next});
  }
  return spans;
}

// Adjacent spans as one range, and never more than a few ranges.
std::vector<Span> ranges_of(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.begin < b.begin || (a.begin == b.begin && a.end < b.end);
  });
  std::vector<Span> ranges;
  for (const Span& span : spans) {
    if (!ranges.empty() && span.begin <= ranges.back().end) {
      ranges.back().end = std::max(ranges.back().end, span.end);
    } else {
      ranges.push_back(span);
    }
  }
  while (ranges.size() > MOST_RANGES) {
    std::size_t closest = 0;
    for (std::size_t k = 1; k + 1 < ranges.size(); ++k) {
      if (ranges[k + 1].begin - ranges[k].end < ranges[closest + 1].begin - ranges[closest].end) {
        closest = k;
      }
    }
    ranges[closest].end = ranges[closest + 1].end;
    ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
  }
  return ranges;
}

void put_le(QByteArray& bytes, int at, quint64 value, int size) {
  for (int k = 0; k < size; ++k) bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xff);
}

// The central record with its local header offset moved to `offset`, where the record
// states it: in the fixed part, or in its Zip64 field when it defers it there.
std::optional<QByteArray> moved_record(QByteArray record, qint64 offset) {
  if (le32(record, 42) != MAX32) {
    if (offset >= MAX32) return std::nullopt;
    put_le(record, 42, static_cast<quint64>(offset), 4);
    return record;
  }
  const int name_size = le16(record, 28);
  int at = CENTRAL_RECORD_SIZE + name_size;
  const int end = at + le16(record, 30);
  while (at + 4 <= end) {
    const quint16 id = le16(record, at);
    const quint16 size = le16(record, at + 2);
    if (at + 4 + size > end) break;
    if (id == 0x0001) {
      // the offset comes after whichever sizes the record defers too
      const int field = at + 4 + 8 * ((le32(record, 24) == MAX32) + (le32(record, 20) == MAX32));
      if (field + 8 > at + 4 + size) return std::nullopt;
      put_le(record, field, static_cast<quint64>(offset), 8);
      return record;
    }
    at += 4 + size;
  }
  return std::nullopt;
}

// Writes the chosen members' ranges and a directory of them alone into `out`.
std::optional<QString> write_local_package(RangedPackage& source, const CentralDirectory& directory,
                                           const std::vector<std::size_t>& chosen, QFile& out) {
  const std::vector<Span> spans = member_spans(directory, chosen);
  for (std::size_t k = 0; k < spans.size(); ++k) {
    // a record that points into the directory, or past it, has no member to fetch
    if (spans[k].end - spans[k].begin < LOCAL_HEADER_SIZE) {
      return directory.name(chosen[k]) +
             QStringLiteral(": its local header is missing; the archive is damaged");
    }
  }
  const std::vector<Span> ranges = ranges_of(spans);
  std::vector<qint64> placed;  // where each range begins in `out`
  for (const Span& range : ranges) {
    placed.push_back(out.pos());
    if (!source.copy_into(out, range.begin, range.end - range.begin)) return source.error_words();
  }
  const qint64 start = out.pos();
  QByteArray records;
  for (const std::size_t i : chosen) {
    const CentralRecord record = directory.record(i);
    const QByteArray raw = source.read_at(record.record_at, record.record_size);
    if (raw.size() != record.record_size) return source.error_words();
    std::size_t k = 0;
    while (k + 1 < ranges.size() && ranges[k + 1].begin <= record.local_header) ++k;
    const auto moved = moved_record(raw, placed[k] + record.local_header - ranges[k].begin);
    if (!moved) return record.name + QStringLiteral(": its central record is damaged");
    records += *moved;
  }
  const bool zip64 = directory.zip64 || start >= MAX32 || chosen.size() >= 0xffff;
  const QByteArray end = records + end_records(start, start, records.size(), zip64, chosen.size());
  if (out.write(end) != end.size() || !out.flush()) {
    return shown(out.fileName()) + ": " + out.errorString();
  }
  return std::nullopt;
}

// Keeps the members of `listing` that `chosen` names (central-directory positions).
std::vector<PackageMember> members_at(const PackageListing& listing,
                                      const std::vector<std::size_t>& chosen) {
  std::vector<PackageMember> members;
  members.reserve(chosen.size());
  for (const std::size_t i : chosen) members.push_back(listing.members[i]);
  return members;
}

// The update's extraction of `members` of the zip at `zip`, over the folder.
std::optional<QString> extract(const GameFolder& folder, const QString& zip,
                               const PackageListing& listing, const MemberList& members,
                               const std::atomic<bool>* stop, RepairResult& result) {
  auto error = extract_package(
      zip, folder.absolute_root(), members,
      [&](std::size_t k) { result.repaired.push_back(members[k].name); }, stop, &result.written,
      listing.directory.get());
  return error;
}

enum class Attempt { done, again, whole };

// One reading of the package by ranges.
Attempt repair_by_ranges(const GameFolder& folder, const HttpRequest& package,
                         const std::vector<QString>& failing, const std::atomic<bool>* stop,
                         const std::function<void(int)>& progress, RepairResult& result) {
  RangedPackage source(package, stop);
  auto account = [&] { result.bytes_fetched += source.fetched(); };
  auto after_trouble = [&](const QString& error) {
    account();
    if (source.trouble() == Trouble::changed) return Attempt::again;
    if (source.trouble() == Trouble::refused) return Attempt::whole;
    result.error = error;
    return Attempt::done;
  };
  if (!source.open()) return after_trouble(source.error_words());
  auto read = read_central_directory(source, false);
  if (auto* error = std::get_if<QString>(&read)) return after_trouble(*error);
  const CentralDirectory& directory = std::get<CentralDirectory>(read);
  Selection selection = select_members(directory, failing);
  if (!selection.unbrought.empty()) {
    account();
    result.unrepairable = selection.unbrought.front();
    return Attempt::done;
  }
  qint64 wanted = 0;
  for (const Span& range : ranges_of(member_spans(directory, selection.records))) {
    wanted += range.end - range.begin;
  }
  qint64 arrived = 0;
  int reported = -1;
  source.on_bytes([&](qint64 bytes) {
    arrived += bytes;
    const int percent = download_percentage(arrived, wanted);
    if (progress && percent != reported && percent <= 100) progress(reported = percent);
  });
  // named as a temporary of the package, which the next start removes if this run is killed
  QTemporaryFile local(folder.package() +
                       QString::fromLatin1(platform::TEMPORARY_MARKER.data(),
                                           static_cast<int>(platform::TEMPORARY_MARKER.size())) +
                       QStringLiteral("XXXXXX"));
  if (!local.open()) {
    account();
    result.error = shown(local.fileTemplate()) + ": " + local.errorString();
    return Attempt::done;
  }
  if (auto error = write_local_package(source, directory, selection.records, local)) {
    return after_trouble(*error);
  }
  account();
  local.close();
  PackageListing listing = list_package(local.fileName());
  if (listing.error) {
    result.error = *listing.error;
    return Attempt::done;
  }
  result.error = extract(folder, local.fileName(), listing, listing.members, stop, result);
  return Attempt::done;
}

// The whole package downloaded, and only the wanted members unpacked from it.
void repair_from_whole(const GameFolder& folder, const HttpRequest& package,
                       const std::vector<QString>& failing, const std::atomic<bool>* stop,
                       const std::function<void(int)>& progress, RepairResult& result) {
  _dbg("[UPDATE] The server does not serve byte ranges: downloading the whole package");
  int reported = -1;
  long long before = 0;
  auto error = download_package(folder, package, stop, [&](long long done, long long total) {
    result.bytes_fetched += done - std::min(done, before);
    before = done;
    const int percent = download_percentage(done, total);
    if (progress && percent != reported && percent <= 100) progress(reported = percent);
  });
  if (error) {
    result.error = *error;
    return;
  }
  PackageListing listing = list_package(folder.package());
  if (listing.error) {
    result.error = *listing.error;
    return;
  }
  const Selection selection = select_members(*listing.directory, failing);
  if (!selection.unbrought.empty()) {
    result.unrepairable = selection.unbrought.front();
  } else {
    result.error = extract(folder, folder.package(), listing,
                           members_at(listing, selection.records), stop, result);
  }
  // as after an update: a failure leaves the package for the next try
  if (result.error) return;
  QFile zip(folder.package());
  if (!zip.remove()) {
    result.error = shown(folder.package()) + ": " + zip.errorString();
  } else if (auto state = remove_package_state(folder)) {
    result.error = *state;
  }
}

}  // namespace

RepairResult repair_files(const GameFolder& folder, const HttpRequest& package,
                          const std::vector<QString>& failing, const std::atomic<bool>* stop,
                          const std::function<void(int)>& progress) {
  RepairResult result;
  Attempt attempt = Attempt::again;
  // a package replaced while it was read is read again once, from its start
  for (int round = 0; round < 2 && attempt == Attempt::again; ++round) {
    result = RepairResult{std::nullopt, std::nullopt, {}, {}, result.bytes_fetched};
    attempt = repair_by_ranges(folder, package, failing, stop, progress, result);
  }
  if (attempt == Attempt::again) {
    result.error = CHANGED;
  } else if (attempt == Attempt::whole) {
    repair_from_whole(folder, package, failing, stop, progress, result);
  }
  if (result.error || result.unrepairable) return result;
  // the file at each failing path must now be what a member wrote: a member that an update
  // skips after all (a short name of Windows), or one in another letter case on a system
  // that tells cases apart, left it as it was
  for (const QString& path : failing) {
    const Digest now = md5_of_file(folder.file(path));
    bool mended = false;
    for (auto it = result.written.cbegin(); !mended && now.hex && it != result.written.cend();
         ++it) {
      const QByteArray hex(reinterpret_cast<const char*>(it->data()), static_cast<int>(it->size()));
      mended = it.key().compare(path, Qt::CaseInsensitive) == 0 &&
               QString::fromLatin1(hex.toHex()) == *now.hex;
    }
    if (!mended) {
      result.unrepairable = path;
      break;
    }
  }
  return result;
}

}  // namespace kelvanor
