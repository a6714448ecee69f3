#include "update/unpack_member.h"

#include <QFile>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "platform/file_system.h"
#include "platform/md5.h"
#include "platform/sha256.h"
#include "update/unbuffered_file.h"

namespace kelvanor {

namespace {

constexpr qint64 READ_BLOCK = qint64{64} * 1024;

QByteArray read_at(QFile& file, qint64 at, qint64 size) {
  return FileZipSource(file).read_at(at, size);
}

// What libarchive reads: the file up to its central directory, then `tail`. Empty
// `tail` and `real_size` == the file size: the file as it is.
class ArchiveView {
 public:
  ArchiveView(QFile& file, qint64 real_size, QByteArray tail)
      : file_(file), real_size_(real_size), tail_(std::move(tail)) {}

  // The file holds no more than `size` bytes of the package yet: what lies beyond reads as
  // zeros, which libarchive only scans for the end record it finds in `tail`.
  void available(qint64 size) { available_ = size; }

  // Each read of the file first waits for its bytes to be there.
  void wait_with(const std::function<bool(qint64)>* arrived) { arrived_ = arrived; }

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
    if (self.position_ >= self.available_) {
      const qint64 filler = std::min(READ_BLOCK, self.real_size_ - self.position_);
      self.buffer_.fill('\0', static_cast<int>(filler));
      *block = self.buffer_.constData();
      self.position_ += filler;
      return static_cast<la_ssize_t>(filler);
    }
    const qint64 wanted =
        std::min(READ_BLOCK, std::min(self.real_size_, self.available_) - self.position_);
    if (self.arrived_ && !(*self.arrived_)(self.position_ + wanted)) {
      archive_set_error(reader, EIO, "%s", STOPPED.toUtf8().constData());
      return ARCHIVE_FATAL;
    }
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
  qint64 available_ = std::numeric_limits<qint64>::max();
  qint64 position_ = 0;
  const std::function<bool(qint64)>* arrived_ = nullptr;
  QByteArray buffer_;
  int open_result_ = ARCHIVE_FATAL;
};

QString reader_words(archive* reader) {
  const char* words = archive_error_string(reader);
  return words ? QString::fromUtf8(words) : QStringLiteral("Unknown error in the archive");
}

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

}  // namespace

std::variant<Unpacked, QString> unpack_file(QFile& zip, const CentralDirectory& directory,
                                            const CentralRecord& record, const QString& staging,
                                            const std::atomic<bool>* stop,
                                            const QByteArray* given_central,
                                            const std::function<bool(qint64)>* arrived,
                                            bool sha256) {
  if (auto reason = undecodable(zip, record)) return *reason;
  // without external attributes libarchive sees a regular file whatever the record said
  // (a link, a device, a folder), so the stored bytes are written, CRC-checked as usual
  QByteArray central =
      given_central ? *given_central : read_at(zip, record.record_at, record.record_size);
  if (central.size() != record.record_size) return zip.errorString();
  for (int at = EXTERNAL_ATTRIBUTES_AT; at < EXTERNAL_ATTRIBUTES_AT + 4; ++at) central[at] = 0;
  ArchiveView view(zip, directory.start,
                   central + end_records(directory.start, directory.start_stated, central.size(),
                                         directory.zip64));
  // a file that does not hold its directory yet holds the member with its descriptor
  if (given_central)
    view.available(std::min(directory.start, record.data_end + DATA_DESCRIPTOR_BYTES));
  view.wait_with(arrived);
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
  std::optional<platform::Sha256> checked;
  if (sha256) checked.emplace();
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
    if (checked) checked->update(block, size);
  }
  // the flush after the last placement waits for this file's writing, which starts now
  platform::start_writeback(file.handle());
  const qint64 size = file.pos();
  file.close();
  file.setAutoRemove(false);
  return Unpacked{file.fileName(), digest.hex(), checked ? checked->hex() : std::string(), size};
}

}  // namespace kelvanor
