// Strict readers of the text the launcher is given: its own files, whole and bounded, as
// bytes or as UTF-8, and whole numbers written as digits.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kelvanor {

// What a file of the launcher's own may hold: past it the file is not read at all.
// The settings and the translation tables are documents as small as those the web service
// sends.
inline constexpr qint64 MAX_DOCUMENT_FILE_BYTES = qint64{4} << 20;
// The manifest grows with the client: about 80 bytes a covered file, so this holds some
// 800,000 of them.
inline constexpr qint64 MAX_MANIFEST_FILE_BYTES = qint64{64} << 20;

// The whole file, opened only when it is a regular file (a link is followed to one) and
// read only up to `max_bytes`: a pipe, a device or a folder fails at once, never waited
// on, and so does a larger file. Missing: nothing of that name, or a link to nothing.
struct FileReading {
  enum class State { missing, read, failed };
  State state = State::missing;
  QByteArray bytes;
  QString error;           // when failed
  bool too_large = false;  // failed for its size
};
FileReading read_local_file(const QString& path, qint64 max_bytes);

// The same file as UTF-8 text; the failure's words otherwise. A leading byte-order mark
// is dropped unless the caller keeps it as text.
struct TextReading {
  bool ok = false;
  bool missing = false;
  bool too_large = false;
  QString text;
  QString error;
};
enum class ByteOrderMark { drop, keep };
TextReading read_text_file(const QString& path, qint64 max_bytes,
                           ByteOrderMark mark = ByteOrderMark::drop);

// A whole decimal number written as text, blanks around it allowed: its sign and its
// digits as written, however many.
struct WholeText {
  bool negative = false;
  QString digits;
};
std::optional<WholeText> whole_number_text(const QString& text);

// The same, when it fits in 64 bits.
std::optional<long long> whole_number(const QString& text);

}  // namespace kelvanor
