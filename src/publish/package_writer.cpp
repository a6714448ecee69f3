#include "publish/package_writer.h"

#include <QByteArray>
#include <QFile>
#include <zlib.h>

#include "platform/sha256.h"
#include "update/file_words.h"

namespace kelvanor::publish {
namespace {

constexpr quint32 LOCAL_HEADER = 0x04034b50;
constexpr quint32 CENTRAL_RECORD = 0x02014b50;
constexpr quint32 END_RECORD = 0x06054b50;
constexpr quint32 ZIP64_END_RECORD = 0x06064b50;
constexpr quint32 ZIP64_LOCATOR = 0x07064b50;
constexpr quint16 ZIP64_EXTRA = 0x0001;
constexpr quint16 UTF8_NAMES = 1u << 11;
constexpr quint16 DEFLATE = 8;
constexpr quint16 NEEDS_DEFLATE = 20;
constexpr quint16 NEEDS_ZIP64 = 45;
// 1980-01-01 00:00, the first instant a DOS time holds
constexpr quint16 DOS_TIME = 0;
constexpr quint16 DOS_DATE = (1 << 5) | 1;
constexpr quint64 MAX32 = 0xffffffffu;
constexpr quint64 MAX16 = 0xffffu;
constexpr qint64 BLOCK = qint64{1} << 20;

class Bytes {
 public:
  Bytes& u16(quint64 value) { return put(value, 2); }
  Bytes& u32(quint64 value) { return put(value, 4); }
  Bytes& u64(quint64 value) { return put(value, 8); }
  Bytes& raw(const QByteArray& bytes) {
    data_ += bytes;
    return *this;
  }
  const QByteArray& data() const { return data_; }

 private:
  Bytes& put(quint64 value, int size) {
    for (int i = 0; i < size; ++i) data_ += static_cast<char>((value >> (8 * i)) & 0xff);
    return *this;
  }
  QByteArray data_;
};

struct Entry {
  QByteArray name;
  quint32 crc = 0;
  quint64 compressed = 0;
  quint64 uncompressed = 0;
  quint64 offset = 0;
};

class Writer {
 public:
  explicit Writer(const QString& zip_path) : zip_(zip_path) {}
  ~Writer() {
    if (deflating_) deflateEnd(&stream_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::optional<QString> open() {
    if (!zip_.open(QIODevice::NewOnly | QIODevice::WriteOnly)) return package_error();
    // raw deflate: the zip's own headers frame it
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      return QStringLiteral("the compressor cannot start");
    }
    deflating_ = true;
    return std::nullopt;
  }

  std::optional<QString> add(const ClientFile& file, PackedFile& packed) {
    QFile source(file.path);
    if (!source.open(QIODevice::ReadOnly))
      return file.name + QStringLiteral(": ") + source.errorString();
    Entry entry;
    entry.name = file.name.toUtf8();
    entry.uncompressed = static_cast<quint64>(source.size());
    entry.offset = static_cast<quint64>(zip_.pos());
    deflateReset(&stream_);
    // what deflate may make of incompressible data, with room to spare (zlib's own bound
    // is a uLong, 32 bits on Windows)
    const bool zip64 = entry.uncompressed + (entry.uncompressed >> 10) + 1024 >= MAX32;
    // the sizes and the CRC are known once the data is written, and go in then
    Bytes header;
    header.u32(LOCAL_HEADER).u16(zip64 ? NEEDS_ZIP64 : NEEDS_DEFLATE).u16(UTF8_NAMES).u16(DEFLATE);
    header.u16(DOS_TIME).u16(DOS_DATE).u32(0);
    header.u32(zip64 ? MAX32 : 0).u32(zip64 ? MAX32 : 0);
    header.u16(static_cast<quint64>(entry.name.size())).u16(zip64 ? 20 : 0).raw(entry.name);
    if (zip64) header.u16(ZIP64_EXTRA).u16(16).u64(0).u64(0);
    if (!write(header.data())) return package_error();

    platform::Sha256 digest;
    uLong crc = crc32(0, nullptr, 0);
    quint64 read = 0;
    QByteArray& in = in_;
    for (bool last = false; !last;) {
      const qint64 got = source.read(in.data(), BLOCK);
      if (got < 0) return file.name + QStringLiteral(": ") + source.errorString();
      read += static_cast<quint64>(got);
      last = got == 0;
      digest.update(in.constData(), static_cast<std::size_t>(got));
      crc = crc32(crc, reinterpret_cast<const Bytef*>(in.constData()), static_cast<uInt>(got));
      if (auto error = compress(in.constData(), got, last ? Z_FINISH : Z_NO_FLUSH)) return error;
    }
    if (read != entry.uncompressed) {
      return file.name + QStringLiteral(": the file changed while it was packed");
    }
    entry.crc = static_cast<quint32>(crc);
    entry.compressed = static_cast<quint64>(zip_.pos()) - entry.offset -
                       static_cast<quint64>(header.data().size());
    Bytes sizes;
    sizes.u32(entry.crc);
    if (!zip64) sizes.u32(entry.compressed).u32(entry.uncompressed);
    Bytes extra;
    extra.u64(entry.uncompressed).u64(entry.compressed);
    const qint64 end = zip_.pos();
    const qint64 extra_at = static_cast<qint64>(entry.offset) + 30 + entry.name.size() + 4;
    if (!zip_.seek(static_cast<qint64>(entry.offset) + 14) || !write(sizes.data()) ||
        (zip64 && (!zip_.seek(extra_at) || !write(extra.data()))) || !zip_.seek(end)) {
      return package_error();
    }
    packed = {file.name, entry.uncompressed, digest.hex()};
    entries_.push_back(entry);
    return std::nullopt;
  }

  std::optional<QString> finish() {
    const quint64 directory_at = static_cast<quint64>(zip_.pos());
    Bytes directory;
    for (const Entry& entry : entries_) {
      Bytes extra;
      if (entry.uncompressed >= MAX32) extra.u64(entry.uncompressed);
      if (entry.compressed >= MAX32) extra.u64(entry.compressed);
      if (entry.offset >= MAX32) extra.u64(entry.offset);
      const bool zip64 = !extra.data().isEmpty();
      const quint16 needs = zip64 ? NEEDS_ZIP64 : NEEDS_DEFLATE;
      directory.u32(CENTRAL_RECORD).u16(needs).u16(needs).u16(UTF8_NAMES).u16(DEFLATE);
      directory.u16(DOS_TIME).u16(DOS_DATE).u32(entry.crc);
      directory.u32(std::min(entry.compressed, MAX32)).u32(std::min(entry.uncompressed, MAX32));
      directory.u16(static_cast<quint64>(entry.name.size()));
      directory.u16(zip64 ? static_cast<quint64>(extra.data().size()) + 4 : 0);
      // no comment, disk 0, no attributes
      directory.u16(0).u16(0).u16(0).u32(0).u32(std::min(entry.offset, MAX32));
      directory.raw(entry.name);
      if (zip64)
        directory.u16(ZIP64_EXTRA).u16(static_cast<quint64>(extra.data().size())).raw(extra.data());
    }
    const quint64 directory_size = static_cast<quint64>(directory.data().size());
    const quint64 count = entries_.size();
    Bytes end;
    if (count >= MAX16 || directory_at >= MAX32 || directory_size >= MAX32) {
      const quint64 zip64_end_at = directory_at + directory_size;
      end.u32(ZIP64_END_RECORD).u64(44).u16(NEEDS_ZIP64).u16(NEEDS_ZIP64).u32(0).u32(0);
      end.u64(count).u64(count).u64(directory_size).u64(directory_at);
      end.u32(ZIP64_LOCATOR).u32(0).u64(zip64_end_at).u32(1);
    }
    end.u32(END_RECORD).u16(0).u16(0).u16(std::min(count, MAX16)).u16(std::min(count, MAX16));
    end.u32(std::min(directory_size, MAX32)).u32(std::min(directory_at, MAX32)).u16(0);
    if (!write(directory.data()) || !write(end.data()) || !zip_.flush()) return package_error();
    zip_.close();
    return std::nullopt;
  }

 private:
  std::optional<QString> compress(const char* data, qint64 size, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    QByteArray& out = out_;
    int status = Z_OK;
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(out.data());
      stream_.avail_out = static_cast<uInt>(out.size());
      status = deflate(&stream_, flush);
      if (status == Z_STREAM_ERROR) return QStringLiteral("the compressor failed");
      const qint64 made = out.size() - static_cast<qint64>(stream_.avail_out);
      if (made > 0 && zip_.write(out.constData(), made) != made) return package_error();
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    return std::nullopt;
  }

  bool write(const QByteArray& bytes) { return zip_.write(bytes) == bytes.size(); }

  QString package_error() const {
    return shown(zip_.fileName()) + QStringLiteral(": ") + zip_.errorString();
  }

  QFile zip_;
  // the block read and the block compressed, kept from member to member: a client of many
  // small files would otherwise spend more time on its buffers than on its bytes
  QByteArray in_{static_cast<int>(BLOCK), Qt::Uninitialized};
  QByteArray out_{static_cast<int>(BLOCK), Qt::Uninitialized};
  z_stream stream_{};
  bool deflating_ = false;
  std::vector<Entry> entries_;
};

}  // namespace

WrittenPackage write_package(const std::vector<ClientFile>& files, const QString& zip_path) {
  WrittenPackage written;
  Writer writer(zip_path);
  if ((written.error = writer.open())) return written;
  for (const ClientFile& file : files) {
    PackedFile packed;
    if ((written.error = writer.add(file, packed))) return written;
    written.files.push_back(packed);
  }
  if ((written.error = writer.finish())) return written;
  const FileDigest digest = digest_file(zip_path);
  written.error = digest.error;
  written.size = digest.size;
  written.sha256 = digest.sha256;
  return written;
}

FileDigest digest_file(const QString& path) {
  FileDigest result;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    result.error = shown(path) + QStringLiteral(": ") + file.errorString();
    return result;
  }
  platform::Sha256 digest;
  QByteArray block(static_cast<int>(BLOCK), Qt::Uninitialized);
  for (qint64 got = 0; (got = file.read(block.data(), BLOCK)) != 0;) {
    if (got < 0) {
      result.error = shown(path) + QStringLiteral(": ") + file.errorString();
      return result;
    }
    digest.update(block.constData(), static_cast<std::size_t>(got));
    result.size += static_cast<quint64>(got);
  }
  result.sha256 = digest.hex();
  return result;
}

}  // namespace kelvanor::publish
