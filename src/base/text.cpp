#include "base/text.h"

#include <QFile>
#include <QTextCodec>

namespace kelvanor {

TextReading read_text_file(const QString& path, ByteOrderMark mark) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {false, {}, file.errorString()};
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return {false, {}, file.errorString()};
  QTextCodec::ConverterState state(mark == ByteOrderMark::keep ? QTextCodec::IgnoreHeader
                                                               : QTextCodec::DefaultConversion);
  const QString text =
      QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
  if (state.invalidChars > 0 || state.remainingChars > 0) {
    return {false, {}, QStringLiteral("the file is not valid UTF-8 text")};
  }
  return {true, text, {}};
}

std::optional<WholeText> whole_number_text(const QString& text) {
  WholeText whole{false, text.trimmed()};
  if (whole.digits.startsWith('+') || whole.digits.startsWith('-')) {
    whole.negative = whole.digits.startsWith('-');
    whole.digits.remove(0, 1);
  }
  if (whole.digits.isEmpty()) return std::nullopt;
  for (QChar c : whole.digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return whole;
}

std::optional<long long> whole_number(const QString& text) {
  bool ok = false;
  const long long value = text.trimmed().toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace kelvanor
