// The central-directory reader. It reads the directory itself rather than through
// libarchive, which walks members in local-header order and converts names through the
// process locale (no name at all in the C locale on POSIX).
#include "update/zip_directory.h"

#include <QFile>
#include <algorithm>
#include <cstring>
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

// The record at `at` of `records`, with what its local header says, or the reason it
// cannot be read.
std::variant<CentralRecord, QString> read_record(ZipSource& source,
                                                 const CentralDirectory& directory,
                                                 const QByteArray& records, int at,
                                                 bool with_local_header) {
  if (at + CENTRAL_RECORD_SIZE > records.size() ||
      std::memcmp(records.constData() + at, "PK\x01\x02", 4) != 0) {
    return DAMAGED_DIRECTORY;
  }
  const int name_size = le16(records, at + 28);
  const int extra_size = le16(records, at + 30);
  const int comment_size = le16(records, at + 32);
  const int record_size = CENTRAL_RECORD_SIZE + name_size + extra_size + comment_size;
  if (at + record_size > records.size()) return DAMAGED_DIRECTORY;
  const qint64 size = source.size();
  const qint64 correction = directory.start - directory.start_stated;
  CentralRecord record;
  record.record_at = directory.start + at;
  record.record_size = record_size;
  const QByteArray bytes = QByteArray::fromRawData(records.constData() + at, record_size);
  const QByteArray name = bytes.mid(CENTRAL_RECORD_SIZE, name_size);
  record.name = (le16(bytes, 8) & UTF8_NAME_FLAG) ? QString::fromUtf8(name) : decode_cp437(name);
  record.name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const std::optional<RecordValues> values = stated_values(bytes, name_size, extra_size);
  if (!values || values->offset > static_cast<quint64>(size) ||
      values->compressed > static_cast<quint64>(size)) {
    return DAMAGED_DIRECTORY;
  }
  record.flags = le16(bytes, 8);
  record.method = le16(bytes, 10);
  record.compressed = values->compressed;
  record.uncompressed = values->uncompressed;
  record.local_header = static_cast<qint64>(values->offset) + correction;
  if (!with_local_header) return record;
  if (auto error = read_local_header(source, directory, record)) return *error;
  return record;
}

// Records sharing data would multiply a small package into any size on disk.
std::optional<QString> overlap(const std::vector<CentralRecord>& records) {
  std::vector<const CentralRecord*> by_position;
  by_position.reserve(records.size());
  for (const CentralRecord& record : records) by_position.push_back(&record);
  std::stable_sort(by_position.begin(), by_position.end(),
                   [](const auto* a, const auto* b) { return a->local_header < b->local_header; });
  for (std::size_t i = 1; i < by_position.size(); ++i) {
    if (by_position[i]->local_header < by_position[i - 1]->data_end) {
      return by_position[i]->name + QStringLiteral(": the archive stores it where it stores ") +
             by_position[i - 1]->name + QStringLiteral(", and overlapping members are refused");
    }
  }
  return std::nullopt;
}

}  // namespace

std::variant<CentralDirectory, QString> read_central_directory(ZipSource& source,
                                                               bool local_headers) {
  auto found = find_directory(source);
  if (auto* error = std::get_if<QString>(&found)) return *error;
  DirectoryPlace& place = std::get<DirectoryPlace>(found);
  CentralDirectory& directory = place.directory;
  const QByteArray records = source.read_at(directory.start, place.size);
  if (records.size() != place.size) return source.error_words();
  // a record holds at least its fixed part: this many records at the most
  directory.records.reserve(static_cast<std::size_t>(records.size() / CENTRAL_RECORD_SIZE));
  for (int at = 0; at < records.size();) {
    auto record = read_record(source, directory, records, at, local_headers);
    if (auto* error = std::get_if<QString>(&record)) return *error;
    directory.records.push_back(std::move(std::get<CentralRecord>(record)));
    at += directory.records.back().record_size;
  }
  if (local_headers) {
    if (auto error = overlap(directory.records)) return *error;
  }
  return std::move(directory);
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
