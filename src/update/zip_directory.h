// The zip format's byte level: the central directory with its end records and ZIP64,
// member names in UTF-8 or IBM code page 437, and the end records of a one-member view.
// It knows nothing of where the bytes come from, so that a package's end can be read
// from a file or from pieces of one.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

class QFile;

namespace kelvanor {

// One record of the central directory, with what its local header adds, decoded when it
// is asked for.
struct CentralRecord {
  qint64 record_at = 0;  // the record as stored: [record_at, record_at + record_size)
  int record_size = 0;
  // UTF-8 when the language-encoding flag (bit 11) is set, otherwise code page 437;
  // every backslash read as "/"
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

// What the archive's central directory says, read once by the listing and handed on to
// the extraction. It keeps the records as stored and a few bytes of each local header, and
// decodes a record only when it is asked for: a package of many small files would
// otherwise hold several times its directory's size in memory. Once listed, the records
// are held in blocks compressed each on its own, since the records of many files are much
// alike; the blocks read last are kept, and reads from any thread are safe.
class CentralDirectory {
 public:
  qint64 start = 0;         // where the records start in the file
  qint64 start_stated = 0;  // the same as the end record states it (less any prefix)
  bool zip64 = false;

  std::size_t size() const { return places_.size(); }
  bool empty() const { return places_.empty(); }
  // Record i, with its local fields when the listing read them (zero otherwise).
  CentralRecord record(std::size_t i) const;
  QString name(std::size_t i) const;
  qint64 local_header(std::size_t i) const;
  quint64 uncompressed(std::size_t i) const;
  // record i as stored
  QByteArray record_bytes(std::size_t i) const;
  // the `size` stored bytes from `record_at` in the file, which lie in the records
  QByteArray record_bytes_at(qint64 record_at, int size) const {
    return stored(record_at - bytes_at_, size);
  }

 private:
  friend class DirectoryReader;

  struct Place {
    quint32 at = 0;           // where the record starts in `bytes_`
    quint32 data_offset = 0;  // from its local header to its data; 0 while unread
    quint16 local_flags = 0;
    quint16 local_method = 0;
  };
  // the stored bytes [at, at + size) of `bytes_`, as they were read; zeros, which decode to
  // nothing, where a block could not be unpacked
  QByteArray stored(qint64 at, qint64 size) const;
  // Moves the records into their blocks; only once every record is read.
  void pack();

  QByteArray bytes_;  // while the records are read: as stored, from `bytes_at_` in the file
  qint64 bytes_at_ = 0;
  qint64 records_size_ = 0;  // of the records alone
  std::vector<Place> places_;
  struct PackedBlocks;
  std::shared_ptr<PackedBlocks> packed_;  // the records once packed, shared by copies
};

// Where the directory's bytes come from.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual qint64 size() const = 0;
  // `size` bytes from `at`; fewer at the end of the source or when the read fails
  virtual QByteArray read_at(qint64 at, qint64 size) = 0;
  // the words of the last read that failed
  virtual QString error_words() const = 0;
  // Bytes that hold [at, at + size), and where they start: a source that holds them
  // already hands them over without a copy.
  virtual std::pair<QByteArray, qint64> read_holding(qint64 at, qint64 size) {
    return {read_at(at, size), at};
  }
};

// A file opened for reading.
class FileZipSource final : public ZipSource {
 public:
  explicit FileZipSource(QFile& file) : file_(file) {}
  qint64 size() const override;
  QByteArray read_at(qint64 at, qint64 size) override;
  QString error_words() const override;

 private:
  QFile& file_;
};

// The directory, or the reason it cannot be read: no end record is no zip. Members whose
// stored data overlap are refused, as is data that runs into the central directory.
// Without `local_headers` the records' local fields stay unread (and unchecked), so that
// a source far away is asked only for the package's end; read_local_header fills them in
// for the members that are wanted.
std::variant<CentralDirectory, QString> read_central_directory(ZipSource& source,
                                                               bool local_headers = true);
std::variant<CentralDirectory, QString> read_central_directory(QFile& file);

// Whether `source` holds the directory that `listed` was read from (by either function
// above), byte for byte at the same place; the reason, as a reading with the local headers
// would give it, when it cannot tell or when a local header or an overlap is at fault.
// Nothing of the source's directory is held beyond a piece at a time.
std::variant<bool, QString> holds_directory(ZipSource& source, const CentralDirectory& listed);

// The local fields of `record` from its local header; the reason they cannot be read.
std::optional<QString> read_local_header(ZipSource& source, const CentralDirectory& directory,
                                         CentralRecord& record);

QString decode_cp437(const QByteArray& bytes);

// Little-endian values at `at`, which the caller has checked lie inside `bytes`.
quint16 le16(const QByteArray& bytes, int at);
quint32 le32(const QByteArray& bytes, int at);

constexpr int LOCAL_HEADER_SIZE = 30;
// where a central record keeps the member's external attributes (4 bytes)
constexpr int EXTERNAL_ATTRIBUTES_AT = 38;

// The end of a central directory holding `count` records of `records_size` bytes in all
// that start at `start` (stated as `stated`), in the ZIP64 form when the archive used it.
QByteArray end_records(qint64 start, qint64 stated, qint64 records_size, bool zip64,
                       quint64 count = 1);

}  // namespace kelvanor
