#include "base/text.h"

#include <QTextCodec>

#include "platform/own_files.h"

namespace kelvanor {

FileReading read_local_file(const QString& path, qint64 max_bytes) {
  using platform::FileReadOutcome;
  platform::FileRead read =
      platform::read_regular_file(path.toUtf8().toStdString(), static_cast<std::size_t>(max_bytes));
  switch (read.outcome) {
    case FileReadOutcome::read:
      return {FileReading::State::read,
              QByteArray(read.bytes.data(), static_cast<int>(read.bytes.size())),
              {}};
    case FileReadOutcome::missing:
      return {FileReading::State::missing, {}, {}};
    case FileReadOutcome::not_regular:
      return {FileReading::State::failed, {}, QStringLiteral("it is not a regular file")};
    case FileReadOutcome::too_large:
      return {FileReading::State::failed,
              {},
              QStringLiteral("the file holds %1 bytes, more than %2").arg(read.size).arg(max_bytes),
              true};
    case FileReadOutcome::failed:
      break;
  }
  return {FileReading::State::failed, {}, QString::fromStdString(read.error.message)};
}

TextReading read_text_file(const QString& path, qint64 max_bytes, ByteOrderMark mark) {
  const FileReading file = read_local_file(path, max_bytes);
  if (file.state != FileReading::State::read) {
    return {false, file.state == FileReading::State::missing, file.too_large, {}, file.error};
  }
  QTextCodec::ConverterState state(mark == ByteOrderMark::keep ? QTextCodec::IgnoreHeader
                                                               : QTextCodec::DefaultConversion);
  const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(file.bytes.constData(),
                                                                    file.bytes.size(), &state);
  if (state.invalidChars > 0 || state.remainingChars > 0) {
    return {false, false, false, {}, QStringLiteral("the file is not valid UTF-8 text")};
  }
  return {true, false, false, text, {}};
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
