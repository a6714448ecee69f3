// The central-directory reader. It reads the directory itself rather than through
// libarchive, which walks members in local-header order and converts names through the
// process locale (no name at all in the C locale on POSIX).
#include "update/zip_directory.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvanor {

namespace {

// The upper half of IBM code page 437; the lower half is ASCII.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

quint64 le64(const QByteArray& bytes, int at) {
  return static_cast<quint64>(le32(bytes, at)) | static_cast<quint64>(le32(bytes, at + 4)) << 32;
}

void put16(QByteArray& bytes, quint16 value) {
  bytes.append(static_cast<char>(value & 0xff));
  bytes.append(static_cast<char>(value >> 8));
}

void put32(QByteArray& bytes, quint32 value) {
  put16(bytes, static_cast<quint16>(value & 0xffff));
  put16(bytes, static_cast<quint16>(value >> 16));
}

void put64(QByteArray& bytes, quint64 value) {
  put32(bytes, static_cast<quint32>(value & 0xffffffffu));
  put32(bytes, static_cast<quint32>(value >> 32));
}

constexpr quint32 MAX32 = 0xffffffffu;
constexpr quint16 UTF8_NAME_FLAG = 1u << 11;
constexpr int CENTRAL_RECORD_SIZE = 46;
constexpr int END_RECORD_SIZE = 22;
// the records packed a block at a time: large enough to find what neighbours share, small
// enough to unpack for one record
constexpr qint64 PACKED_BLOCK = qint64{16} << 10;

const QString DAMAGED_DIRECTORY =
    QStringLiteral("The archive's list of files (its central directory) is damaged");
const QString NO_ZIP = QStringLiteral(
    "Unrecognized archive format: the file has no zip end of central directory record");

struct RecordValues {
  quint64 uncompressed = 0, compressed = 0, offset = 0;
};

// The sizes and the local header offset of a record, taking the Zip64 extra field where
// the record defers to it.
std::optional<RecordValues> stated_values(const QByteArray& record, int name_size, int extra_size) {
  RecordValues values{le32(record, 24), le32(record, 20), le32(record, 42)};
  const bool deferred[3] = {values.uncompressed == MAX32, values.compressed == MAX32,
                            values.offset == MAX32};
  if (!deferred[0] && !deferred[1] && !deferred[2]) return values;
  int at = CENTRAL_RECORD_SIZE + name_size;
  const int end = at + extra_size;
  while (at + 4 <= end) {
    const quint16 id = le16(record, at);
    const quint16 size = le16(record, at + 2);
    if (at + 4 + size > end) break;
    if (id == 0x0001) {
      // the Zip64 field holds only the values the record marks as deferred, in this order
      int field = at + 4;
      quint64* targets[3] = {&values.uncompressed, &values.compressed, &values.offset};
      for (int i = 0; i < 3; ++i) {
        if (!deferred[i]) continue;
        if (field + 8 > at + 4 + size) return std::nullopt;
        *targets[i] = le64(record, field);
        field += 8;
      }
      return values;
    }
    at += 4 + size;
  }
  return std::nullopt;
}

}  // namespace

QString decode_cp437(const QByteArray& bytes) {
  QString text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text.append(byte < 0x80 ? QChar(byte) : QChar(CP437_HIGH[byte - 0x80]));
  }
  return text;
}

quint16 le16(const QByteArray& bytes, int at) {
  return static_cast<quint16>(static_cast<unsigned char>(bytes[at]) |
                              static_cast<unsigned char>(bytes[at + 1]) << 8);
}

quint32 le32(const QByteArray& bytes, int at) {
  return static_cast<quint32>(le16(bytes, at)) | static_cast<quint32>(le16(bytes, at + 2)) << 16;
}

qint64 FileZipSource::size() const { return file_.size(); }

QByteArray FileZipSource::read_at(qint64 at, qint64 size) {
  if (at < 0 || !file_.seek(at)) return {};
  return file_.read(size);
}

QString FileZipSource::error_words() const { return file_.errorString(); }

std::variant<CentralDirectory, QString> read_central_directory(QFile& file) {
  FileZipSource source(file);
  return read_central_directory(source);
}

std::optional<QString> read_local_header(ZipSource& source, const CentralDirectory& directory,
                                         CentralRecord& record) {
  const QByteArray local = source.read_at(record.local_header, LOCAL_HEADER_SIZE);
  if (local.size() != LOCAL_HEADER_SIZE || !local.startsWith(QByteArray("PK\x03\x04", 4))) {
    return record.name + QStringLiteral(": its local header is missing; the archive is damaged");
  }
  record.local_flags = le16(local, 6);
  record.local_method = le16(local, 8);
  record.data_start = record.local_header + LOCAL_HEADER_SIZE + le16(local, 26) + le16(local, 28);
  record.data_end = record.data_start + static_cast<qint64>(record.compressed);
  if (record.data_end > directory.start) {
    return record.name + QStringLiteral(": its data runs past the end of the archive's members");
  }
  return std::nullopt;
}

namespace {

// Where the records lie, from the end record and the ZIP64 one when the archive has it.
struct DirectoryPlace {
  CentralDirectory directory;  // without its records
  qint64 size = 0;             // of the records, in bytes
  quint64 count = 0;           // of the records, as the end record states it
};

std::variant<DirectoryPlace, QString> find_directory(ZipSource& source) {
  const qint64 size = source.size();
  const qint64 tail_size = std::min<qint64>(size, 0xffff + END_RECORD_SIZE);
  const QByteArray tail = source.read_at(size - tail_size, tail_size);
  if (tail.size() != tail_size) return source.error_words();
  // the last end record wins, as it does for libarchive
  const int end_at = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
  if (end_at < 0) return NO_ZIP;
  if (end_at + END_RECORD_SIZE > tail.size()) return DAMAGED_DIRECTORY;
  const qint64 end_position = size - tail_size + end_at;

  DirectoryPlace place;
  CentralDirectory& directory = place.directory;
  place.size = le32(tail, end_at + 12);
  place.count = le16(tail, end_at + 10);
  directory.start_stated = le32(tail, end_at + 16);
  directory.start = end_position - place.size;
  if (end_position >= 20) {
    const QByteArray locator = source.read_at(end_position - 20, 20);
    if (locator.size() == 20 && locator.startsWith(QByteArray("PK\x06\x07", 4))) {
      const QByteArray end64 = source.read_at(static_cast<qint64>(le64(locator, 8)), 56);
      if (end64.size() != 56 || !end64.startsWith(QByteArray("PK\x06\x06", 4))) {
        return DAMAGED_DIRECTORY;
      }
      directory.zip64 = true;
      place.size = static_cast<qint64>(le64(end64, 40));
      place.count = le64(end64, 32);
      directory.start_stated = static_cast<qint64>(le64(end64, 48));
      directory.start = directory.start_stated;
    }
  }
  if (place.size < 0 || directory.start < 0 || directory.start < directory.start_stated ||
      directory.start + place.size > end_position) {
    return DAMAGED_DIRECTORY;
  }
  return place;
}

// Record i's values as stored, from bytes the reader has checked.
struct StoredRecord {
  int record_size = 0;
  int name_size = 0;
  quint16 flags = 0;
  quint16 method = 0;
  RecordValues values;
};

StoredRecord stored_record(const QByteArray& record) {
  StoredRecord stored;
  stored.name_size = le16(record, 28);
  const int extra_size = le16(record, 30);
  stored.record_size = CENTRAL_RECORD_SIZE + stored.name_size + extra_size + le16(record, 32);
  stored.flags = le16(record, 8);
  stored.method = le16(record, 10);
  stored.values = stated_values(record, stored.name_size, extra_size).value_or(RecordValues{});
  return stored;
}

QString decoded_name(const QByteArray& record, const StoredRecord& stored) {
  const QByteArray name =
      QByteArray::fromRawData(record.constData() + CENTRAL_RECORD_SIZE, stored.name_size);
  QString decoded = (stored.flags & UTF8_NAME_FLAG) ? QString::fromUtf8(name) : decode_cp437(name);
  decoded.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return decoded;
}

}  // namespace

// Reads the records one at a time into the directory's compact form.
class DirectoryReader {
 public:
  static std::variant<CentralDirectory, QString> read(ZipSource& source, bool local_headers) {
    auto found = find_directory(source);
    if (auto* error = std::get_if<QString>(&found)) return *error;
    DirectoryPlace& place = std::get<DirectoryPlace>(found);
    CentralDirectory& directory = place.directory;
    auto [bytes, bytes_at] = source.read_holding(directory.start, place.size);
    if (bytes_at > directory.start || bytes_at + bytes.size() < directory.start + place.size ||
        place.size > std::numeric_limits<int>::max()) {
      return source.error_words();
    }
    directory.bytes_ = std::move(bytes);
    directory.bytes_at_ = bytes_at;
    directory.records_size_ = place.size;
    const int first = static_cast<int>(directory.start - bytes_at);
    const int end = first + static_cast<int>(place.size);
    // as many as the end record states, but a record holds at least its fixed part
    directory.places_.reserve(static_cast<std::size_t>(
        std::min<quint64>(place.count, static_cast<quint64>(place.size / CENTRAL_RECORD_SIZE))));
    for (int at = first; at < end;) {
      auto checked = check_record(source, directory, at, end);
      if (auto* error = std::get_if<QString>(&checked)) return *error;
      CentralDirectory::Place record_place;
      record_place.at = static_cast<quint32>(at);
      directory.places_.push_back(record_place);
      at += std::get<int>(checked);
      if (!local_headers) continue;
      CentralRecord record = directory.record(directory.places_.size() - 1);
      if (auto error = read_local_header(source, directory, record)) return *error;
      CentralDirectory::Place& placed = directory.places_.back();
      placed.data_offset = static_cast<quint32>(record.data_start - record.local_header);
      placed.local_flags = record.local_flags;
      placed.local_method = record.local_method;
    }
    if (local_headers) {
      const auto span_of = [&](std::size_t i) -> std::variant<Span, QString> {
        const CentralRecord record = directory.record(i);
        return Span{record.local_header, record.data_end, i};
      };
      if (auto error = overlap(directory, span_of)) return *error;
    }
    directory.pack();
    return std::move(directory);
  }

  static std::variant<bool, QString> holds(ZipSource& source, const CentralDirectory& listed) {
    auto found = find_directory(source);
    if (auto* error = std::get_if<QString>(&found)) return *error;
    const DirectoryPlace& place = std::get<DirectoryPlace>(found);
    if (place.directory.start != listed.start ||
        place.directory.start_stated != listed.start_stated ||
        place.directory.zip64 != listed.zip64 || place.size != listed.records_size_) {
      return false;
    }
    const qint64 first = listed.start - listed.bytes_at_;
    constexpr qint64 PIECE = qint64{1} << 20;
    for (qint64 done = 0; done < place.size; done += PIECE) {
      const qint64 size = std::min(PIECE, place.size - done);
      const QByteArray piece = source.read_at(listed.start + done, size);
      if (piece.size() != size) return source.error_words();
      if (piece != listed.stored(first + done, size)) return false;
    }
    const auto span_of = [&](std::size_t i) -> std::variant<Span, QString> {
      CentralRecord record = listed.record(i);
      if (auto error = read_local_header(source, listed, record)) return *error;
      return Span{record.local_header, record.data_end, i};
    };
    if (auto error = overlap(listed, span_of)) return *error;
    return true;
  }

 private:
  // The size of the record at `at`, or the reason it cannot be read.
  static std::variant<int, QString> check_record(ZipSource& source,
                                                 const CentralDirectory& directory, int at,
                                                 int end) {
    const QByteArray& bytes = directory.bytes_;
    if (at + CENTRAL_RECORD_SIZE > end ||
        std::memcmp(bytes.constData() + at, "PK\x01\x02", 4) != 0) {
      return DAMAGED_DIRECTORY;
    }
    const int name_size = le16(bytes, at + 28);
    const int extra_size = le16(bytes, at + 30);
    const int record_size = CENTRAL_RECORD_SIZE + name_size + extra_size + le16(bytes, at + 32);
    if (at + record_size > end) return DAMAGED_DIRECTORY;
    const QByteArray record = QByteArray::fromRawData(bytes.constData() + at, record_size);
    const std::optional<RecordValues> values = stated_values(record, name_size, extra_size);
    const auto size = static_cast<quint64>(source.size());
    if (!values || values->offset > size || values->compressed > size) return DAMAGED_DIRECTORY;
    return record_size;
  }

  // where a member's stored data lie, for the overlap check
  struct Span {
    qint64 local_header = 0;
    qint64 data_end = 0;
    std::size_t index = 0;
  };

  static QString overlapping(const CentralDirectory& directory, const Span& later,
                             const Span& earlier) {
    return directory.name(later.index) +
           QStringLiteral(": the archive stores it where it stores ") +
           directory.name(earlier.index) + QStringLiteral(", and overlapping members are refused");
  }

  // Records sharing data would multiply a small package into any size on disk. One pass
  // when the members lie in the order of their records, as packers write them, holding
  // nothing; otherwise the spans of all, sorted. `span_of(i)` gives record i's, or the
  // reason it has none.
  template <typename SpanOf>
  static std::optional<QString> overlap(const CentralDirectory& directory, const SpanOf& span_of) {
    Span last;
    bool in_order = true;
    for (std::size_t i = 0; i < directory.size() && in_order; ++i) {
      auto span = span_of(i);
      if (auto* error = std::get_if<QString>(&span)) return *error;
      const Span& current = std::get<Span>(span);
      if (i > 0 && current.local_header < last.local_header) {
        in_order = false;
      } else if (i > 0 && current.local_header < last.data_end) {
        return overlapping(directory, current, last);
      } else {
        last = current;
      }
    }
    if (in_order) return std::nullopt;
    std::vector<Span> spans;
    spans.reserve(directory.size());
    for (std::size_t i = 0; i < directory.size(); ++i) {
      auto span = span_of(i);
      if (auto* error = std::get_if<QString>(&span)) return *error;
      spans.push_back(std::get<Span>(span));
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Span& a, const Span& b) { return a.local_header < b.local_header; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
      if (spans[i].local_header < spans[i - 1].data_end) {
        return overlapping(directory, spans[i], spans[i - 1]);
      }
    }
    return std::nullopt;
  }
};

// The records a block at a time, each compressed on its own, and the blocks unpacked last,
// which every reader shares: the readers of one directory go through it near each other.
struct CentralDirectory::PackedBlocks {
  static constexpr std::size_t KEPT = 8;
  struct Kept {
    std::size_t block = std::numeric_limits<std::size_t>::max();
    QByteArray bytes;
    std::uint64_t used = 0;
  };

  std::vector<QByteArray> blocks;
  std::mutex mutex;  // for what follows
  std::array<Kept, KEPT> kept;
  std::uint64_t clock = 0;

  // Appends up to `size` bytes from `from` in block b to `out`; how many.
  qint64 append(std::size_t b, qint64 from, qint64 size, QByteArray& out) {
    const std::lock_guard<std::mutex> lock(mutex);
    Kept* chosen = &kept[0];
    for (Kept& one : kept) {
      if (one.block == b) {
        chosen = &one;
        break;
      }
      if (one.used < chosen->used) chosen = &one;
    }
    if (chosen->block != b) {
      chosen->bytes = qUncompress(blocks[b]);
      chosen->block = b;
    }
    chosen->used = ++clock;
    const qint64 piece = std::min(size, chosen->bytes.size() - from);
    if (piece > 0) out.append(chosen->bytes.constData() + from, static_cast<int>(piece));
    return std::max<qint64>(piece, 0);
  }
};

void CentralDirectory::pack() {
  auto packed = std::make_shared<PackedBlocks>();
  const qint64 first = start - bytes_at_;
  packed->blocks.reserve(
      static_cast<std::size_t>((records_size_ + PACKED_BLOCK - 1) / PACKED_BLOCK));
  for (qint64 done = 0; done < records_size_; done += PACKED_BLOCK) {
    const auto size = static_cast<int>(std::min(PACKED_BLOCK, records_size_ - done));
    // the fastest level: the records are read again at once, and shrink about as much
    QByteArray block =
        qCompress(reinterpret_cast<const uchar*>(bytes_.constData() + first + done), size, 1);
    block.squeeze();
    packed->blocks.push_back(std::move(block));
  }
  bytes_ = QByteArray();
  packed_ = std::move(packed);
}

QByteArray CentralDirectory::stored(qint64 at, qint64 size) const {
  if (!packed_) return QByteArray::fromRawData(bytes_.constData() + at, static_cast<int>(size));
  QByteArray bytes;
  bytes.reserve(static_cast<int>(size));
  qint64 in_records = at - (start - bytes_at_);
  while (bytes.size() < size && in_records >= 0) {
    const auto b = static_cast<std::size_t>(in_records / PACKED_BLOCK);
    if (b >= packed_->blocks.size()) break;
    const qint64 from = in_records - static_cast<qint64>(b) * PACKED_BLOCK;
    const qint64 piece = packed_->append(b, from, size - bytes.size(), bytes);
    if (piece == 0) break;
    in_records += piece;
  }
  if (bytes.size() != size) return QByteArray(static_cast<int>(size), '\0');
  return bytes;
}

QByteArray CentralDirectory::record_bytes(std::size_t i) const {
  const qint64 at = places_[i].at;
  if (!packed_) {
    // while the records are read, the next one may not be placed yet
    const QByteArray fixed = QByteArray::fromRawData(bytes_.constData() + at, CENTRAL_RECORD_SIZE);
    return stored(at, CENTRAL_RECORD_SIZE + le16(fixed, 28) + le16(fixed, 30) + le16(fixed, 32));
  }
  // the records lie end to end
  const qint64 end =
      i + 1 < places_.size() ? qint64{places_[i + 1].at} : start - bytes_at_ + records_size_;
  return stored(at, end - at);
}

CentralRecord CentralDirectory::record(std::size_t i) const {
  const Place& place = places_[i];
  const QByteArray whole = record_bytes(i);
  const StoredRecord stored = stored_record(whole);
  CentralRecord record;
  record.record_at = bytes_at_ + place.at;
  record.record_size = stored.record_size;
  record.name = decoded_name(whole, stored);
  record.flags = stored.flags;
  record.method = stored.method;
  record.compressed = stored.values.compressed;
  record.uncompressed = stored.values.uncompressed;
  record.local_header = static_cast<qint64>(stored.values.offset) + (start - start_stated);
  if (place.data_offset != 0) {
    record.local_flags = place.local_flags;
    record.local_method = place.local_method;
    record.data_start = record.local_header + place.data_offset;
    record.data_end = record.data_start + static_cast<qint64>(record.compressed);
  }
  return record;
}

QString CentralDirectory::name(std::size_t i) const {
  const QByteArray record = record_bytes(i);
  return decoded_name(record, stored_record(record));
}

qint64 CentralDirectory::local_header(std::size_t i) const {
  return static_cast<qint64>(stored_record(record_bytes(i)).values.offset) + (start - start_stated);
}

quint64 CentralDirectory::uncompressed(std::size_t i) const {
  return stored_record(record_bytes(i)).values.uncompressed;
}

std::variant<CentralDirectory, QString> read_central_directory(ZipSource& source,
                                                               bool local_headers) {
  return DirectoryReader::read(source, local_headers);
}

std::variant<bool, QString> holds_directory(ZipSource& source, const CentralDirectory& listed) {
  return DirectoryReader::holds(source, listed);
}

QByteArray end_records(qint64 start, qint64 stated, qint64 records_size, bool zip64,
                       quint64 count) {
  QByteArray end;
  if (zip64) {
    const qint64 end64_at = start + records_size;
    end.append("PK\x06\x06", 4);
    put64(end, 44);  // the size of the rest of this record
    put16(end, 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, static_cast<quint64>(records_size));
    put64(end, static_cast<quint64>(stated));
    end.append("PK\x06\x07", 4);
    put32(end, 0);
    put64(end, static_cast<quint64>(end64_at));
    put32(end, 1);
  }
  end.append("PK\x05\x06", 4);
  put16(end, 0);
  put16(end, 0);
  const auto count16 = static_cast<quint16>(zip64 && count >= 0xffff ? 0xffff : count);
  put16(end, count16);
  put16(end, count16);
  put32(end, static_cast<quint32>(records_size));
  put32(end, zip64 ? MAX32 : static_cast<quint32>(stated));
  put16(end, 0);
  return end;
}

}  // namespace kelvanor
