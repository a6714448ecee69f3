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
#include "platform/own_files.h"
#include "platform/sha256.h"
#include "update/file_words.h"
#include "update/manifest.h"
#include "update/member_paths.h"
#include "update/package_download.h"
#include "update/ranged_package.h"
#include "update/zip_directory.h"

namespace kelvanor {

namespace {

// more ranges than this are joined over the smallest gaps between them, as long as the
// bytes of the gaps so joined stay within a twentieth of the wanted ones
constexpr std::size_t MOST_RANGES = 8;
constexpr qint64 GAP_SHARE = 20;
constexpr quint32 MAX32 = 0xffffffffu;
constexpr int CENTRAL_RECORD_SIZE = 46;

const QString CHANGED = QStringLiteral(
    "The update package on the server changed while it was being read; please try again");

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
  qint64 wanted = 0;
  for (const Span& span : spans) wanted += span.end - span.begin;
  qint64 budget = wanted / GAP_SHARE;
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
    const qint64 gap = ranges[closest + 1].begin - ranges[closest].end;
    if (gap > budget) break;
    budget -= gap;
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

// Writes the chosen members' ranges and a directory of them alone into `out`; the
// records come from the package's end, which holds the whole directory.
std::optional<QString> write_local_package(RangedPackage& source, const PackageEnd& package_end,
                                           const CentralDirectory& directory,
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
  auto write = [&](std::string_view bytes) -> std::optional<std::string> {
    const auto length = static_cast<qint64>(bytes.size());
    for (qint64 written = 0; written < length;) {
      const qint64 n = out.write(bytes.data() + written, length - written);
      if (n <= 0) return (shown(out.fileName()) + ": " + out.errorString()).toStdString();
      written += n;
    }
    return std::nullopt;
  };
  std::vector<qint64> placed;  // where each range begins in `out`
  for (const Span& range : ranges) {
    placed.push_back(out.pos());
    // what the package's end already holds is not asked again
    const qint64 held_from = std::max(range.begin, std::min<qint64>(range.end, package_end.at));
    if (range.begin < held_from && !source.fetch({range.begin, held_from - 1}, write)) {
      return QString::fromStdString(source.why());
    }
    if (held_from == range.end) continue;
    const QByteArray held = package_end.bytes.mid(static_cast<int>(held_from - package_end.at),
                                                  static_cast<int>(range.end - held_from));
    if (auto error =
            write(std::string_view(held.constData(), static_cast<std::size_t>(held.size())))) {
      return QString::fromStdString(*error);
    }
  }
  const qint64 start = out.pos();
  QByteArray records;
  for (const std::size_t i : chosen) {
    const CentralRecord record = directory.record(i);
    const QByteArray raw = package_end.bytes.mid(
        static_cast<int>(record.record_at - package_end.at), record.record_size);
    if (record.record_at < package_end.at || raw.size() != record.record_size) {
      return record.name + QStringLiteral(": its central record is damaged");
    }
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

// The update's extraction of `members` of the zip at `zip`, over the folder, each checked
// against `expected` when that is given.
std::optional<QString> extract(const GameFolder& folder, const QString& zip,
                               const PackageListing& listing, const MemberList& members,
                               const MemberFetch& fetch,
                               const std::vector<ExpectedContent>& expected,
                               const std::atomic<bool>* stop, RepairResult& result) {
  auto error = extract_package(
      zip, folder.absolute_root(), members,
      [&](std::size_t k) {
        result.repaired.push_back(members[k].name);
        if (fetch.placed) fetch.placed(k, members.size(), members[k].name);
      },
      stop, &result.written, listing.directory.get(), expected.empty() ? nullptr : &expected);
  return error;
}

// What the chooser says of a listing: whether the run goes on.
bool chosen(const MemberChoice& choice, RepairResult& result) {
  if (choice.error) {
    result.error = choice.error;
  } else if (choice.unbrought) {
    result.unrepairable = choice.unbrought;
  } else if (!choice.expected.empty() && choice.expected.size() != choice.records.size()) {
    result.error = QStringLiteral("the members to check do not match the members to fetch");
  }
  return !result.error && !result.unrepairable;
}

enum class Attempt { done, again, whole };

// One reading of the package by ranges.
Attempt fetch_by_ranges(const GameFolder& folder, const HttpRequest& package,
                        const MemberFetch& fetch, const std::atomic<bool>* stop,
                        RepairResult& result) {
  RangedPackage source(package, stop);
  auto account = [&] { result.bytes_fetched += source.fetched(); };
  auto after_trouble = [&](RangeTrouble trouble, const QString& error) {
    account();
    if (trouble == RangeTrouble::changed) return Attempt::again;
    if (trouble == RangeTrouble::refused) return Attempt::whole;
    result.error = error;
    return Attempt::done;
  };
  PackageListing remote;
  const EndReading reading = read_package_end(source, remote);
  if (!reading.end) return after_trouble(reading.trouble, QString::fromStdString(reading.why));
  const CentralDirectory& directory = *remote.directory;
  const MemberChoice choice = fetch.choose(remote);
  if (!chosen(choice, result)) {
    account();
    return Attempt::done;
  }
  if (choice.records.empty()) {
    account();
    return Attempt::done;
  }
  qint64 wanted = 0;
  for (const Span& range : ranges_of(member_spans(directory, choice.records))) {
    wanted += range.end - range.begin;
  }
  qint64 arrived = 0;
  int reported = -1;
  source.on_bytes([&](long long bytes) {
    arrived += bytes;
    const int percent = download_percentage(arrived, wanted);
    if (fetch.progress && percent != reported && percent <= 100) fetch.progress(reported = percent);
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
  if (auto error = write_local_package(source, *reading.end, directory, choice.records, local)) {
    return after_trouble(source.trouble(), *error);
  }
  account();
  local.close();
  PackageListing listing = list_package(local.fileName());
  if (listing.error) {
    result.error = *listing.error;
    return Attempt::done;
  }
  result.error = extract(folder, local.fileName(), listing, listing.members, fetch, choice.expected,
                         stop, result);
  return Attempt::done;
}

// Whether the package downloaded whole is the one the index vouches for; the words why not.
std::optional<QString> check_whole_package(const GameFolder& folder, const QString& sha256) {
  QFile zip(folder.package());
  if (!zip.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    return shown(folder.package()) + ": " + zip.errorString();
  }
  platform::Sha256 hash;
  std::vector<char> block(std::size_t{1} << 20);
  for (qint64 got; (got = zip.read(block.data(), static_cast<qint64>(block.size()))) != 0;) {
    if (got < 0) return shown(folder.package()) + ": " + zip.errorString();
    hash.update(block.data(), static_cast<std::size_t>(got));
  }
  const QString found = QString::fromStdString(hash.hex());
  if (found == sha256) return std::nullopt;
  zip.close();
  // not kept for a resume: the next run downloads it again from its start
  zip.remove();
  remove_package_state(folder);
  return "The update package does not match its index: its SHA-256 is " + found +
         ", the index says " + sha256 + "; nothing was unpacked";
}

// The whole package downloaded, and only the chosen members unpacked from it.
void fetch_from_whole(const GameFolder& folder, const HttpRequest& package,
                      const MemberFetch& fetch, const std::atomic<bool>* stop,
                      RepairResult& result) {
  _dbg("[UPDATE] The server does not serve byte ranges: downloading the whole package");
  int reported = -1;
  long long before = 0;
  auto error = download_package(folder, package, stop, [&](long long done, long long total) {
    result.bytes_fetched += done - std::min(done, before);
    before = done;
    const int percent = download_percentage(done, total);
    if (fetch.progress && percent != reported && percent <= 100) fetch.progress(reported = percent);
  });
  if (error) {
    result.error = *error;
    return;
  }
  if (fetch.package_sha256) {
    if (auto mismatch = check_whole_package(folder, *fetch.package_sha256)) {
      result.error = mismatch;
      return;
    }
  }
  PackageListing listing = list_package(folder.package());
  if (listing.error) {
    result.error = *listing.error;
    return;
  }
  const MemberChoice choice = fetch.choose(listing);
  if (chosen(choice, result)) {
    result.error = extract(folder, folder.package(), listing, members_at(listing, choice.records),
                           fetch, choice.expected, stop, result);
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

RepairResult fetch_members(const GameFolder& folder, const HttpRequest& package,
                           const MemberFetch& fetch, const std::atomic<bool>* stop) {
  RepairResult result;
  Attempt attempt = Attempt::again;
  // a package replaced while it was read is read again once, from its start
  for (int round = 0; round < 2 && attempt == Attempt::again; ++round) {
    result = RepairResult{std::nullopt, std::nullopt, {}, {}, result.bytes_fetched};
    attempt = fetch_by_ranges(folder, package, fetch, stop, result);
  }
  if (attempt == Attempt::again) {
    result.error = CHANGED;
  } else if (attempt == Attempt::whole) {
    fetch_from_whole(folder, package, fetch, stop, result);
  }
  return result;
}

RepairResult repair_files(const GameFolder& folder, const HttpRequest& package,
                          const std::vector<QString>& failing, const std::atomic<bool>* stop,
                          const std::function<void(int)>& progress) {
  MemberFetch fetch;
  fetch.choose = [&failing](const PackageListing& listing) {
    Selection selection = select_members(*listing.directory, failing);
    MemberChoice choice;
    choice.records = std::move(selection.records);
    if (!selection.unbrought.empty()) choice.unbrought = selection.unbrought.front();
    return choice;
  };
  fetch.progress = progress;
  RepairResult result = fetch_members(folder, package, fetch, stop);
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
