// Reading the update package with libarchive's seekable zip reader. Two things it does
// not give us are done here: it walks members in local-header order, not in the order
// of the central directory, and on POSIX it converts names through the process locale
// (no name at all in the C locale). So the central directory is read here for the
// order and the names, and libarchive unpacks one member at a time from a view of the
// file that lists only that member, under a plain ASCII stand-in for its name.
#include "update/package.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QStorageInfo>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <variant>

#include "base/dbg.h"
#include "base/parallel.h"
#include "platform/file_system.h"
#include "platform/md5.h"

namespace kelvanor {

// What the archive's central directory says, read once by the listing and handed on to
// the extraction.
struct CentralRecord {
  qint64 record_at = 0;  // the record as stored: [record_at, record_at + record_size)
  int record_size = 0;
  QString name;
  qint64 local_header = 0;  // where the member's local header starts in the file
  quint16 flags = 0;
  quint16 local_flags = 0;   // as the local header states them
  quint16 method = 0;        // as the central directory states it
  quint16 local_method = 0;  // as the local header states it: what libarchive decodes
  quint64 compressed = 0;
  quint64 uncompressed = 0;  // the size the member declares
  qint64 data_start = 0;     // its stored data: [data_start, data_end)
  qint64 data_end = 0;
};

struct CentralDirectory {
  qint64 start = 0;         // where the records start in the file
  qint64 start_stated = 0;  // the same as the end record states it (less any prefix)
  bool zip64 = false;
  std::vector<CentralRecord> records;
};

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
constexpr int LOCAL_HEADER_SIZE = 30;
constexpr int END_RECORD_SIZE = 22;
constexpr qint64 READ_BLOCK = 64 * 1024;

const QString DAMAGED_DIRECTORY =
    QStringLiteral("The archive's list of files (its central directory) is damaged");
const QString NO_ZIP = QStringLiteral(
    "Unrecognized archive format: the file has no zip end of central directory record");

QByteArray read_at(QFile& file, qint64 at, qint64 size) {
  if (at < 0 || !file.seek(at)) return {};
  return file.read(size);
}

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

std::variant<CentralDirectory, QString> read_central_directory(QFile& file) {
  const qint64 size = file.size();
  const qint64 tail_size = std::min<qint64>(size, 0xffff + END_RECORD_SIZE);
  const QByteArray tail = read_at(file, size - tail_size, tail_size);
  if (tail.size() != tail_size) return file.errorString();
  // the last end record wins, as it does for libarchive
  const int end_at = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
  if (end_at < 0) return NO_ZIP;
  if (end_at + END_RECORD_SIZE > tail.size()) return DAMAGED_DIRECTORY;
  const qint64 end_position = size - tail_size + end_at;

  CentralDirectory directory;
  qint64 directory_size = le32(tail, end_at + 12);
  directory.start_stated = le32(tail, end_at + 16);
  directory.start = end_position - directory_size;
  if (end_position >= 20) {
    const QByteArray locator = read_at(file, end_position - 20, 20);
    if (locator.size() == 20 && locator.startsWith(QByteArray("PK\x06\x07", 4))) {
      const QByteArray end64 = read_at(file, static_cast<qint64>(le64(locator, 8)), 56);
      if (end64.size() != 56 || !end64.startsWith(QByteArray("PK\x06\x06", 4))) {
        return DAMAGED_DIRECTORY;
      }
      directory.zip64 = true;
      directory_size = static_cast<qint64>(le64(end64, 40));
      directory.start_stated = static_cast<qint64>(le64(end64, 48));
      directory.start = directory.start_stated;
    }
  }
  const qint64 correction = directory.start - directory.start_stated;
  if (directory_size < 0 || directory.start < 0 || correction < 0 ||
      directory.start + directory_size > end_position) {
    return DAMAGED_DIRECTORY;
  }

  const QByteArray records = read_at(file, directory.start, directory_size);
  if (records.size() != directory_size) return file.errorString();
  // a record holds at least its fixed part: this many records at the most
  directory.records.reserve(static_cast<std::size_t>(records.size() / CENTRAL_RECORD_SIZE));
  int at = 0;
  while (at < records.size()) {
    if (at + CENTRAL_RECORD_SIZE > records.size() ||
        std::memcmp(records.constData() + at, "PK\x01\x02", 4) != 0) {
      return DAMAGED_DIRECTORY;
    }
    const int name_size = le16(records, at + 28);
    const int extra_size = le16(records, at + 30);
    const int comment_size = le16(records, at + 32);
    const int record_size = CENTRAL_RECORD_SIZE + name_size + extra_size + comment_size;
    if (at + record_size > records.size()) return DAMAGED_DIRECTORY;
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
    const QByteArray local = read_at(file, record.local_header, LOCAL_HEADER_SIZE);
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
    directory.records.push_back(std::move(record));
    at += record_size;
  }
  // records sharing data would multiply a small package into any size on disk
  std::vector<const CentralRecord*> by_position;
  for (const CentralRecord& record : directory.records) by_position.push_back(&record);
  std::stable_sort(by_position.begin(), by_position.end(),
                   [](const auto* a, const auto* b) { return a->local_header < b->local_header; });
  for (std::size_t i = 1; i < by_position.size(); ++i) {
    if (by_position[i]->local_header < by_position[i - 1]->data_end) {
      return by_position[i]->name + QStringLiteral(": the archive stores it where it stores ") +
             by_position[i - 1]->name + QStringLiteral(", and overlapping members are refused");
    }
  }
  return directory;
}

// What libarchive reads: the file up to its central directory, then `tail`. Empty
// `tail` and `real_size` == the file size: the file as it is.
class ArchiveView {
 public:
  ArchiveView(QFile& file, qint64 real_size, QByteArray tail)
      : file_(file), real_size_(real_size), tail_(std::move(tail)) {}

  // These bytes (a stored name) read as 'x', keeping each "/".
  void mask(qint64 begin, qint64 end) {
    mask_begin_ = begin;
    mask_end_ = end;
  }

  // A reader over this view; the view must outlive it.
  std::unique_ptr<archive, int (*)(archive*)> open() {
    std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip_seekable(reader.get());
    archive_read_set_read_callback(reader.get(), &ArchiveView::read);
    archive_read_set_seek_callback(reader.get(), &ArchiveView::seek);
    archive_read_set_callback_data(reader.get(), this);
    open_result_ = archive_read_open1(reader.get());
    return reader;
  }
  int open_result() const { return open_result_; }

 private:
  static la_ssize_t read(archive* reader, void* data, const void** block) {
    auto& self = *static_cast<ArchiveView*>(data);
    *block = nullptr;
    const qint64 total = self.real_size_ + self.tail_.size();
    if (self.position_ >= total) return 0;
    if (self.position_ >= self.real_size_) {
      const qint64 from = self.position_ - self.real_size_;
      *block = self.tail_.constData() + from;
      self.position_ = total;
      return static_cast<la_ssize_t>(self.tail_.size() - from);
    }
    const qint64 wanted = std::min(READ_BLOCK, self.real_size_ - self.position_);
    self.buffer_.resize(static_cast<int>(wanted));
    qint64 got = -1;
    if (self.file_.seek(self.position_)) got = self.file_.read(self.buffer_.data(), wanted);
    if (got <= 0) {
      const QByteArray why =
          (got == 0 ? QStringLiteral("The archive ended early") : self.file_.errorString())
              .toUtf8();
      archive_set_error(reader, EIO, "%s", why.constData());
      return ARCHIVE_FATAL;
    }
    const qint64 begin = std::max(self.mask_begin_, self.position_);
    const qint64 end = std::min(self.mask_end_, self.position_ + got);
    for (qint64 at = begin; at < end; ++at) {
      char& c = self.buffer_.data()[at - self.position_];
      if (c != '/') c = 'x';
    }
    *block = self.buffer_.constData();
    self.position_ += got;
    return static_cast<la_ssize_t>(got);
  }

  static la_int64_t seek(archive*, void* data, la_int64_t offset, int whence) {
    auto& self = *static_cast<ArchiveView*>(data);
    const qint64 total = self.real_size_ + self.tail_.size();
    const qint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self.position_ : total;
    if (base + offset < 0) return ARCHIVE_FATAL;
    self.position_ = base + offset;
    return self.position_;
  }

  QFile& file_;
  qint64 real_size_;
  QByteArray tail_;
  qint64 mask_begin_ = 0, mask_end_ = 0;
  qint64 position_ = 0;
  QByteArray buffer_;
  int open_result_ = ARCHIVE_FATAL;
};

QString reader_words(archive* reader) {
  const char* words = archive_error_string(reader);
  return words ? QString::fromUtf8(words) : QStringLiteral("Unknown error in the archive");
}

// The end of a central directory holding one record that starts at `start` (stated
// as `stated`), in the Zip64 form when the archive used it.
QByteArray end_records(qint64 start, qint64 stated, int record_size, bool zip64) {
  QByteArray end;
  if (zip64) {
    const qint64 end64_at = start + record_size;
    end.append("PK\x06\x06", 4);
    put64(end, 44);  // the size of the rest of this record
    put16(end, 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, 1);
    put64(end, 1);
    put64(end, static_cast<quint64>(record_size));
    put64(end, static_cast<quint64>(stated));
    end.append("PK\x06\x07", 4);
    put32(end, 0);
    put64(end, static_cast<quint64>(end64_at));
    put32(end, 1);
  }
  end.append("PK\x05\x06", 4);
  put16(end, 0);
  put16(end, 0);
  put16(end, 1);
  put16(end, 1);
  put32(end, static_cast<quint32>(record_size));
  put32(end, zip64 ? MAX32 : static_cast<quint32>(stated));
  put16(end, 0);
  return end;
}

// UTF-16 in, the system's own encoding out: wide on Windows, UTF-8 elsewhere
std::filesystem::path native_path(const QString& path) {
  return std::filesystem::path(path.toStdU16String());
}

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

QString system_words(const std::error_code& error) {
  return QString::fromLocal8Bit(error.message().c_str());
}

bool is_link(const QFileInfo& info) {
  // Qt 5 reports .lnk shortcuts as links; to the file system they are plain files
  return info.isJunction() || (info.isSymLink() && !info.isShortcut());
}

std::string utf8(const QString& path) { return path.toUtf8().toStdString(); }

QString platform_words(const platform::SysError& error) {
  return QString::fromStdString(error.message);
}

platform::EntryKind kind_of(const QString& path) { return platform::entry_kind(utf8(path)); }

// Walks `relative` under `folder`, refusing links and creating missing folders; the last
// component is created only for a directory. The reason names the component at fault.
// Every member looks again at every folder on its way: a folder checked for one member may
// be a link by the next. `found`, when given, receives what the last component is now.
std::optional<QString> prepare_path(const QString& folder, const QString& relative, bool directory,
                                    platform::EntryKind* found = nullptr) {
  const QStringList components = relative.split(QLatin1Char('/'));
  QString path = folder;
  for (int i = 0; i < components.size(); ++i) {
    path += QLatin1Char('/') + components[i];
    const bool last = i + 1 == components.size();
    const QString where = components.mid(0, i + 1).join(QLatin1Char('/'));
    const platform::EntryKind kind = kind_of(path);
    if (last && found) *found = kind;
    if (kind == platform::EntryKind::link) {
      // a link in the game folder could send the elevated launcher's writes anywhere
      return (last && !directory
                  ? QStringLiteral("the file is a link")
                  : QStringLiteral("the folder ") + where + QStringLiteral(" is a link")) +
             QStringLiteral(", and the update never writes through one");
    }
    if (last && !directory) break;
    if (kind == platform::EntryKind::missing) {
      std::error_code error;
      std::filesystem::create_directory(native_path(path), error);
      if (error) return where + ": " + system_words(error);
      // made just now, yet it may have been swapped in between
      if (kind_of(path) != platform::EntryKind::directory) {
        return QStringLiteral("the folder ") + where +
               QStringLiteral(" changed while it was made, and the update never writes through it");
      }
    } else if (kind != platform::EntryKind::directory) {
      return where + ": " + system_words(std::make_error_code(std::errc::not_a_directory));
    }
  }
  return std::nullopt;
}

bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

const QString STOPPED = QStringLiteral("stopped");

// The methods the launcher reads: stored, deflate, bzip2, LZMA. libarchive knows more
// (xz, zstd, PPMd, ...), each with its own appetite for memory.
bool is_read_method(quint16 method) {
  return method == 0 || method == 8 || method == 12 || method == 14;
}

// An LZMA member's header sets the decoder's dictionary, and the decoder takes that much
// memory whatever the member holds. 64 MiB is the largest that common zip tools write.
constexpr quint32 LZMA_DICTIONARY_LIMIT = 64u << 20;

// Refuses what must not reach the decoder; the reason, or nothing.
std::optional<QString> undecodable(QFile& zip, const CentralRecord& record) {
  for (const quint16 method : {record.method, record.local_method}) {
    if (!is_read_method(method)) {
      return QStringLiteral(
                 "Unsupported ZIP compression method %1: only stored, deflate, bzip2 "
                 "and LZMA members are read")
          .arg(method);
    }
  }
  // an encrypted member's properties are encrypted too, and libarchive refuses it anyway;
  // but only when both headers say so: the local one alone is what libarchive decodes by
  if (record.local_method != 14 || ((record.flags & 1) && (record.local_flags & 1)))
    return std::nullopt;
  // version (2 bytes), size of the properties (2), then lc/lp/pb (1) and the dictionary (4)
  const QByteArray header = read_at(zip, record.data_start, 9);
  if (header.size() < 9 || le16(header, 2) != 5) {
    return QStringLiteral("its LZMA header is damaged");
  }
  const quint32 dictionary = le32(header, 5);
  if (dictionary > LZMA_DICTIONARY_LIMIT) {
    return QStringLiteral(
               "its LZMA dictionary of %1 MiB is larger than the %2 MiB the launcher allows")
        .arg((static_cast<quint64>(dictionary) + (1u << 20) - 1) >> 20)
        .arg(LZMA_DICTIONARY_LIMIT >> 20);
  }
  return std::nullopt;
}

// Unbuffered, so that a short write (a full disk) is seen at once and not lost in a flush.
class UnbufferedTemporaryFile : public QTemporaryFile {
 public:
  using QTemporaryFile::QTemporaryFile;
  bool open_unbuffered() { return open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
};

constexpr std::size_t EXTRACTION_WORKERS = 8;

constexpr QFileDevice::Permissions NEW_FILE_PERMISSIONS =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
    QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// A member written whole into a temporary file of the staging folder.
struct Unpacked {
  QString temporary;
  std::string digest;  // of what was written
};

// Unpacks one file member into a temporary file in the `staging` folder, for the caller to
// rename over its target. The file is not flushed on its own: a power cut may leave it short, which
// the verification before a start finds. The reason of a failure, without the member's name.
std::variant<Unpacked, QString> unpack_file(QFile& zip, const CentralDirectory& directory,
                                            const CentralRecord& record, const QString& staging,
                                            const std::atomic<bool>* stop) {
  if (auto reason = undecodable(zip, record)) return *reason;
  // without external attributes libarchive sees a regular file whatever the record said
  // (a link, a device, a folder), so the stored bytes are written, CRC-checked as usual
  QByteArray central = read_at(zip, record.record_at, record.record_size);
  if (central.size() != record.record_size) return zip.errorString();
  for (int at = 38; at < 42; ++at) central[at] = 0;
  ArchiveView view(zip, directory.start,
                   central + end_records(directory.start, directory.start_stated, central.size(),
                                         directory.zip64));
  const QByteArray local = read_at(zip, record.local_header, LOCAL_HEADER_SIZE);
  if (local.size() == LOCAL_HEADER_SIZE) {
    const qint64 name_at = record.local_header + LOCAL_HEADER_SIZE;
    view.mask(name_at, name_at + le16(local, 26));
  }
  auto reader = view.open();
  if (view.open_result() != ARCHIVE_OK) return reader_words(reader.get());
  archive_entry* entry = nullptr;
  if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK) {
    return reader_words(reader.get());
  }
  if (archive_entry_filetype(entry) != AE_IFREG) {
    return QStringLiteral("is not stored as a plain file");
  }

  UnbufferedTemporaryFile file(staging + QStringLiteral("/XXXXXX"));
  if (!file.open_unbuffered()) return file.errorString();
  platform::Md5 digest;
  for (;;) {
    if (stopped(stop)) return STOPPED;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int result = archive_read_data_block(reader.get(), &block, &size, &offset);
    if (result == ARCHIVE_EOF) break;
    // a bad CRC comes as a warning with the last block: never accept it
    if (result != ARCHIVE_OK) return reader_words(reader.get());
    if (offset != file.pos()) return QStringLiteral("the archive's data for it is out of order");
    // the free space was checked against the declared sizes: hold the member to its own
    if (static_cast<quint64>(offset) + size > record.uncompressed) {
      return QStringLiteral("it holds more data than the %1 bytes the archive declares")
          .arg(record.uncompressed);
    }
    qint64 written = 0;
    while (written < static_cast<qint64>(size)) {
      const qint64 n = file.write(static_cast<const char*>(block) + written,
                                  static_cast<qint64>(size) - written);
      if (n <= 0) return file.errorString();
      written += n;
    }
    digest.update(block, size);
  }
  file.close();
  file.setAutoRemove(false);
  return Unpacked{file.fileName(), digest.hex()};
}

// A staged file copied into `folder` under a temporary name, with its permissions.
struct Copied {
  QString path;
  std::optional<QString> error;
};

Copied copy_into(const QString& source, const QString& folder) {
  QFile from(source);
  UnbufferedTemporaryFile to(folder + QStringLiteral("/XXXXXX"));
  if (!from.open(QIODevice::ReadOnly)) return {{}, from.errorString()};
  if (!to.open_unbuffered()) return {{}, to.errorString()};
  std::vector<char> block(static_cast<std::size_t>(READ_BLOCK));
  for (qint64 got; (got = from.read(block.data(), READ_BLOCK)) != 0;) {
    if (got < 0) return {{}, from.errorString()};
    for (qint64 written = 0; written < got;) {
      const qint64 n = to.write(block.data() + written, got - written);
      if (n <= 0) return {{}, to.errorString()};
      written += n;
    }
  }
  to.close();
  QFile::setPermissions(to.fileName(), from.permissions());
  to.setAutoRemove(false);
  return {to.fileName(), std::nullopt};
}

// How far unpacking may run ahead of the placing: the disk holds the members in between
// as well, and the results wait in memory.
constexpr qint64 AHEAD_BYTES = 64ll << 20;
constexpr std::size_t AHEAD_MEMBERS = 1024;
// Workers held by the member bound are woken at every this many members placed, not at
// each: waking them all for every small member costs more than the extraction itself.
constexpr std::size_t WAKE_EVERY = 64;

// What writing the members needs on the disk at its peak, from their declared sizes: each
// file is written beside the one it replaces, which goes only once the new one is whole.
qint64 space_needed(const QString& base, const CentralDirectory& directory,
                    const std::vector<PackageMember>& members) {
  QHash<QString, qint64> current;  // the size each path will have had, as members land
  qint64 running = 0, peak = 0;
  for (const PackageMember& member : members) {
    const QString relative = clean_member_path(member.name);
    if (member.directory || relative.isEmpty()) continue;
    const auto declared = directory.records[member.index].uncompressed;
    const qint64 size = declared > static_cast<quint64>(std::numeric_limits<qint64>::max() / 4)
                            ? std::numeric_limits<qint64>::max() / 4
                            : static_cast<qint64>(declared);
    auto it = current.find(relative);
    if (it == current.end()) {
      const QFileInfo existing(base + QLatin1Char('/') + relative);
      it = current.insert(relative, existing.isFile() && !is_link(existing) ? existing.size() : 0);
    }
    peak = std::max(peak, running + size);
    running += size - *it;
    *it = size;
    if (running > std::numeric_limits<qint64>::max() / 4) return running;
  }
  return peak;
}

QString data_size(qint64 bytes) { return QLocale::c().formattedDataSize(bytes); }

// Staging folders carry a name and a marker that only the launcher makes; the marker is
// also the lock that a live extraction holds, so that another launcher (another user
// account) never takes it for a leftover.
const QString STAGING_PREFIX = QStringLiteral(".kelvanor-staging-");
const QString STAGING_MARKER = QStringLiteral(".kelvanor-staging.lock");
// the staging folders of the same run on other file systems, one path a line
const QString STAGING_ELSEWHERE = QStringLiteral(".kelvanor-staging.elsewhere");
constexpr qint64 ELSEWHERE_LIMIT = 64 * 1024;

// A staging folder of this run: made with its marker locked, removed with what it holds.
class Staging {
 public:
  // Made inside `folder`; `record`, when given, is told its path before it exists.
  static std::variant<std::unique_ptr<Staging>, QString> make(const QString& folder,
                                                              Staging* record = nullptr) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      QString letters;
      for (int i = 0; i < 6; ++i) {
        letters += QLatin1Char(
            "abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)]);
      }
      const QString path = folder + QLatin1Char('/') + STAGING_PREFIX + letters;
      if (record) {
        if (auto error = record->note_elsewhere(path)) return *error;
      }
      std::error_code error;
      if (!std::filesystem::create_directory(native_path(path), error)) {
        if (!error) continue;  // taken: another name
        return shown(path) + ": " + system_words(error);
      }
      std::unique_ptr<Staging> staging(new Staging(path));
      platform::LockResult locked =
          platform::lock_file(utf8(path + QLatin1Char('/') + STAGING_MARKER));
      if (!locked.lock) {
        return shown(path) + ": " +
               (locked.held_elsewhere ? QStringLiteral("its lock is held by another program")
                                      : platform_words(locked.status.error));
      }
      staging->lock_ = std::move(locked.lock);
      return staging;
    }
    return shown(folder) + QStringLiteral(": no free name for a staging folder");
  }

  ~Staging() {
    lock_.reset();
    platform::remove_tree(utf8(path_));
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  const QString& path() const { return path_; }

 private:
  explicit Staging(QString path) : path_(std::move(path)) {}

  std::optional<QString> note_elsewhere(const QString& other) {
    QFile list(path_ + QLatin1Char('/') + STAGING_ELSEWHERE);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Append) ||
        list.write((other + QLatin1Char('\n')).toUtf8()) < 0 || !list.flush()) {
      return shown(list.fileName()) + ": " + list.errorString();
    }
    return std::nullopt;
  }

  QString path_;
  std::unique_ptr<platform::HeldLock> lock_;
};

// Removes one stale staging folder of `folder`'s, following `elsewhere` one level.
void remove_stale_staging_at(const QString& folder, const QString& path, bool elsewhere) {
  const std::string shown_path = shown(QDir(folder).relativeFilePath(path)).toStdString();
  const platform::EntryKind kind = kind_of(path);
  if (kind == platform::EntryKind::missing) return;
  if (kind == platform::EntryKind::link) {
    const platform::Status removed = platform::remove_link(utf8(path));
    _dbg("[UPDATE] " +
         (removed ? "Removed the link " + shown_path +
                        ", named like a staging folder, without following it"
                  : "Cannot remove the link " + shown_path + ": " + removed.error.message));
    return;
  }
  const QString marker = path + QLatin1Char('/') + STAGING_MARKER;
  if (kind != platform::EntryKind::directory || kind_of(marker) != platform::EntryKind::regular) {
    _dbg("[UPDATE] Left " + shown_path +
         " alone: named like a staging folder, but the launcher did not make it");
    return;
  }
  platform::LockResult locked = platform::lock_file(utf8(marker));
  if (locked.held_elsewhere) {
    _dbg("[UPDATE] Left " + shown_path + " alone: another launcher is updating through it");
    return;
  }
  if (!locked.lock) {
    _dbg("[UPDATE] Left " + shown_path + " alone: " + locked.status.error.message);
    return;
  }
  if (elsewhere) {
    QFile list(path + QLatin1Char('/') + STAGING_ELSEWHERE);
    if (kind_of(list.fileName()) == platform::EntryKind::regular &&
        list.open(QIODevice::ReadOnly)) {
      const QString base = folder + QLatin1Char('/');
      for (const QString& other :
           QString::fromUtf8(list.read(ELSEWHERE_LIMIT)).split(QLatin1Char('\n'))) {
        // only what this folder holds, by a name only staging has
        if (other.startsWith(base) &&
            !other.split(QLatin1Char('/')).contains(QStringLiteral("..")) &&
            other.section(QLatin1Char('/'), -1).startsWith(STAGING_PREFIX)) {
          remove_stale_staging_at(folder, other, false);
        }
      }
    }
  }
  locked.lock.reset();
  const platform::Status removed = platform::remove_tree(utf8(path));
  _dbg("[UPDATE] " +
       (removed ? "Removed the staging folder " + shown_path + " left by an interrupted update"
                : "Cannot remove the staging folder " + shown_path + ": " + removed.error.message));
}

}  // namespace

void remove_stale_staging(const QString& folder) {
  // absolute, as the extraction records the staging it makes elsewhere
  const QString base = QDir::cleanPath(QDir(folder).absolutePath());
  for (const QString& name : QDir(base).entryList(
           {STAGING_PREFIX + QLatin1Char('*')},
           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    remove_stale_staging_at(base, base + QLatin1Char('/') + name, true);
  }
}

bool is_skipped_member(const PackageMember& member) {
  if (member.directory) return false;
  auto protected_path = [](const QString& path) {
    const QString name = path.toLower();
    for (const QString& protected_name :
         {QStringLiteral("launcher.exe"), QStringLiteral("config.json")}) {
      if (name == protected_name || name.endsWith(QLatin1Char('/') + protected_name)) return true;
    }
    return false;
  };
  // the cleaned path too: "Launcher.exe." would otherwise land on the running launcher
  return protected_path(member.name) || protected_path(clean_member_path(member.name));
}

QString clean_member_path(const QString& name) {
  static const QString FORBIDDEN = QStringLiteral(":<>|\"?*");
  QStringList parts =
      QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
  if (parts.size() >= 2 && parts[0].isEmpty() && parts[1].isEmpty()) {
    // a UNC prefix: the two empty parts before the server, the server and the share
    parts = parts.mid(4);
  } else if (!parts.isEmpty() && parts[0].size() >= 2 && parts[0][1] == QLatin1Char(':') &&
             parts[0][0].unicode() < 0x80 && parts[0][0].isLetter()) {
    parts[0] = parts[0].mid(2);
  }
  QStringList kept;
  for (QString part : parts) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) continue;
    for (QChar& c : part) {
      if (FORBIDDEN.contains(c)) c = QLatin1Char('_');
    }
    // Windows drops trailing blanks and dots: "config.json " is config.json
    while (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' '))) part.chop(1);
    if (!part.isEmpty()) kept.append(part);
  }
  return kept.join(QLatin1Char('/'));
}

QString device_component(const QString& cleaned_path) {
  static const QStringList DEVICES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  static const QString PORT_DIGITS = QStringLiteral("0123456789\u00b9\u00b2\u00b3");
  for (const QString& component : cleaned_path.split(QLatin1Char('/'))) {
    // the part before the first dot, blanks before that dot ignored: "nul .txt" too
    QString stem = component.left(component.indexOf(QLatin1Char('.'))).toUpper();
    while (stem.endsWith(QLatin1Char(' '))) stem.chop(1);
    const bool port =
        stem.size() == 4 &&
        (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
        PORT_DIGITS.contains(stem[3]);
    if (port || DEVICES.contains(stem)) return component;
  }
  return {};
}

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
  const auto& records = read->records;
  listing.members.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    PackageMember member;
    member.index = static_cast<int>(i);
    member.name = records[i].name;
    member.directory = member.name.endsWith(QLatin1Char('/'));
    listing.members.push_back(member);
  }
  listing.directory = std::move(read);
  return listing;
}

std::optional<QString> extract_package(const QString& zip_path, const QString& folder,
                                       const std::vector<PackageMember>& members,
                                       const std::function<void(std::size_t)>& after_each,
                                       const std::atomic<bool>* stop, FileDigests* digests,
                                       const CentralDirectory* listed) {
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
  for (const PackageMember& member : members) {
    if (member.index < 0 || static_cast<std::size_t>(member.index) >= directory.records.size() ||
        directory.records[member.index].name != member.name) {
      return member.name + QStringLiteral(": the archive changed after it was listed");
    }
  }

  // The files are unpacked on all cores into a staging folder; each is then checked, laid
  // out and renamed into place in archive order, once those before it are in place, so
  // the result is that of one member after the other: nothing after a failing member is
  // placed, and its folders are never made. Unpacking runs ahead of the placing by no more
  // than the free space allows beyond what the placing itself needs, and by AHEAD_BYTES at
  // most.
  const qint64 needed = space_needed(base, directory, members);
  const QStorageInfo disk(base);
  const bool known_space = disk.isValid() && disk.bytesAvailable() >= 0;
  if (needed > 0 && known_space && needed > disk.bytesAvailable()) {
    return QStringLiteral(
               "Not enough free disk space: the update needs %1 and the disk has %2 free")
        .arg(data_size(needed), data_size(disk.bytesAvailable()));
  }
  const qint64 ahead_bytes =
      known_space
          ? std::clamp<qint64>(disk.bytesAvailable() - std::max<qint64>(needed, 0), 0, AHEAD_BYTES)
          : AHEAD_BYTES;
  // declared sizes before each member, for what a run ahead holds in the staging folder
  std::vector<qint64> before(members.size() + 1, 0);
  for (std::size_t k = 0; k < members.size(); ++k) {
    const quint64 size =
        members[k].directory ? 0 : directory.records[members[k].index].uncompressed;
    before[k + 1] = before[k] + static_cast<qint64>(std::min<quint64>(size, AHEAD_BYTES + 1));
  }

  // a launcher that was ended during an extraction left its staging folder behind
  remove_stale_staging(base);
  auto made = Staging::make(base);
  if (auto* error = std::get_if<QString>(&made)) return *error;
  const std::unique_ptr<Staging> staging = std::move(std::get<std::unique_ptr<Staging>>(made));
  // staging folders beside targets on other file systems, by the target's folder
  QHash<QString, std::shared_ptr<Staging>> elsewhere;
  std::mutex mutex;
  std::condition_variable landed, advanced;
  // the members unpacked and not yet placed: memory stays that of the members under way,
  // whatever the package's size
  std::unordered_map<std::size_t, std::variant<Unpacked, QString>> results;
  std::atomic<bool> quit{false};
  std::atomic<std::size_t> next{0};
  std::size_t placing = 0;     // under `mutex`: the member the placing waits for
  bool held_by_bytes = false;  // under `mutex`: a worker waits for the free space
  std::atomic<int> worker_number{0};
  auto work = [&] {
    QFile own(zip_path);
    const bool opened = own.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // a folder of its own, so that the workers do not queue on one folder's lock
    const QString mine = staging->path() + QLatin1Char('/') + QString::number(worker_number++);
    std::error_code made;
    std::filesystem::create_directory(native_path(mine), made);
    for (std::size_t k; (k = next.fetch_add(1)) < members.size();) {
      {
        // the member being placed always goes on; the others only within the bounds
        std::unique_lock<std::mutex> lock(mutex);
        while (k != placing && !quit && !stopped(stop)) {
          const bool bytes_fit = before[k + 1] - before[placing + 1] <= ahead_bytes;
          if (bytes_fit && k < placing + AHEAD_MEMBERS) break;
          held_by_bytes = held_by_bytes || !bytes_fit;
          advanced.wait_for(lock, std::chrono::milliseconds(50));
        }
      }
      if (quit || stopped(stop)) break;
      std::variant<Unpacked, QString> result;
      if (!members[k].directory) {
        result =
            !opened ? std::variant<Unpacked, QString>(shown(zip_path) + ": " + own.errorString())
            : made  ? std::variant<Unpacked, QString>(shown(mine) + ": " + system_words(made))
                    : unpack_file(own, directory, directory.records[members[k].index], mine, &quit);
        if (auto* unpacked = std::get_if<Unpacked>(&result)) {
          // a replaced file keeps its permissions (a game program stays a program); a new
          // one gets those of any new file, not the temporary file's private ones; never a
          // read-only attribute, which would make the next update of it fail on Windows
          const QFileInfo previous(base + QLatin1Char('/') + clean_member_path(members[k].name));
          QFile::setPermissions(unpacked->temporary,
                                previous.isFile() ? previous.permissions() : NEW_FILE_PERMISSIONS);
          platform::clear_read_only(utf8(unpacked->temporary));
        }
      }
      {
        const std::lock_guard<std::mutex> lock(mutex);
        results.emplace(k, std::move(result));
      }
      landed.notify_all();
    }
  };
  std::size_t files = 0;
  for (const PackageMember& member : members) files += !member.directory;
  std::vector<std::thread> workers;
  // more than a few writers only queue on the file system
  for (std::size_t t = 0; t < std::min<std::size_t>(worker_count(files), EXTRACTION_WORKERS); ++t) {
    workers.emplace_back(work);
  }
  // what was unpacked but never placed goes with the staging folder
  auto finish = [&](std::optional<QString> outcome) {
    quit = true;
    advanced.notify_all();
    for (std::thread& worker : workers) worker.join();
    elsewhere.clear();
    return outcome;
  };

  for (std::size_t k = 0; k < members.size(); ++k) {
    bool wake = false;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      placing = k;
      wake = held_by_bytes || k % WAKE_EVERY == 0;
      held_by_bytes = false;
    }
    if (wake) advanced.notify_all();
    if (stopped(stop)) return finish(STOPPED);
    const PackageMember& member = members[k];
    auto failure = [&member](const QString& reason) { return member.name + ": " + reason; };
    const QString relative = clean_member_path(member.name);
    if (relative.contains(QChar(0))) {
      return finish(failure(QStringLiteral("the name holds a NUL character")));
    }
    const QString device = device_component(relative);
    if (!device.isEmpty()) {
      return finish(
          failure(device + QStringLiteral(" is a device name on Windows, never a file or folder")));
    }
    if (relative.isEmpty()) {
      if (!member.directory) {
        return finish(failure(QStringLiteral("the name leaves no file name to write")));
      }
    } else {
      platform::EntryKind target_kind = platform::EntryKind::missing;
      if (auto reason = prepare_path(base, relative, member.directory, &target_kind)) {
        return finish(failure(*reason));
      }
      if (!member.directory) {
        std::unique_lock<std::mutex> lock(mutex);
        auto found = results.end();
        while ((found = results.find(k)) == results.end() && !stopped(stop)) {
          landed.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (found == results.end()) {
          lock.unlock();
          return finish(STOPPED);
        }
        const std::variant<Unpacked, QString> result = std::move(found->second);
        results.erase(found);
        lock.unlock();
        if (auto* reason = std::get_if<QString>(&result)) {
          return finish(*reason == STOPPED ? *reason : failure(*reason));
        }
        const Unpacked& unpacked = std::get<Unpacked>(result);
        const QString target = base + QLatin1Char('/') + relative;
        // the file a name opens decides, not the name: a short name of Windows may
        // stand for the running launcher or the player's settings
        if (target_kind == platform::EntryKind::regular) {
          const QString opened = QString::fromStdString(platform::long_name(utf8(target)));
          const QString long_relative = relative.left(relative.lastIndexOf(QLatin1Char('/')) + 1) +
                                        opened.mid(std::max(opened.lastIndexOf(QLatin1Char('/')),
                                                            opened.lastIndexOf(QLatin1Char('\\'))) +
                                                   1);
          if (long_relative != relative &&
              is_skipped_member({member.index, long_relative, false})) {
            _dbg("[UPDATE] Skipped " + member.name.toStdString() + ": it names " +
                 long_relative.toStdString() + ", which an update never replaces");
            if (after_each) after_each(k);
            continue;
          }
        }
        platform::ReplaceResult placed =
            platform::replace_file(utf8(unpacked.temporary), utf8(target));
        if (placed.outcome == platform::ReplaceOutcome::other_volume) {
          // a folder on another file system: staged again beside it, so the rename stays there
          const QString parent = QFileInfo(target).path();
          auto& beside = elsewhere[parent];
          if (!beside) {
            auto made_there = Staging::make(parent, staging.get());
            if (auto* error = std::get_if<QString>(&made_there)) return finish(failure(*error));
            beside = std::move(std::get<std::unique_ptr<Staging>>(made_there));
          }
          const Copied copied = copy_into(unpacked.temporary, beside->path());
          if (copied.error) return finish(failure(*copied.error));
          placed = platform::replace_file(utf8(copied.path), utf8(target));
        }
        if (placed.outcome == platform::ReplaceOutcome::in_use) {
          return finish(failure(QStringLiteral("the file is in use; is the game still running?")));
        }
        if (placed.outcome != platform::ReplaceOutcome::done) {
          return finish(failure(platform_words(placed.error)));
        }
        if (digests) {
          const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(unpacked.digest));
          std::array<unsigned char, 16> digest{};
          std::copy_n(bytes.constData(), std::min<int>(bytes.size(), 16), digest.begin());
          digests->insert(QDir::toNativeSeparators(relative), digest);
        }
      }
    }
    if (after_each) after_each(k);
  }
  return finish(std::nullopt);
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
