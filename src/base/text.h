// Strict readers of the text the launcher is given: whole files as UTF-8, whole numbers
// written as digits.
#pragma once

#include <QString>
#include <optional>

namespace kelvanor {

// The file's whole content as UTF-8 text; the failure's words otherwise. A leading
// byte-order mark is dropped unless the caller keeps it as text.
struct TextReading {
  bool ok = false;
  QString text;
  QString error;
};
enum class ByteOrderMark { drop, keep };
TextReading read_text_file(const QString& path, ByteOrderMark mark = ByteOrderMark::drop);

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
