#include "update/manifest_state.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include "platform/json_reader.h"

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

ManifestReading read_manifest(const QString& path) {
  if (!QFileInfo::exists(path)) return {ManifestState::missing, {}, {}};
  const TextReading read = read_text_file(path);
  if (!read.ok) return {ManifestState::unreadable, read.error, {}};
  const QString trimmed = read.text.trimmed();
  if (trimmed.isEmpty()) return {ManifestState::empty, {}, {}};
  JsonReading reading = read_json(trimmed.toStdString());
  if (!reading.document) return {ManifestState::unparsable, QString::fromStdString(reading.error), {}};
  Json& document = *reading.document;
  if (!document.is_object()) {
    return {ManifestState::not_an_object,
            QStringLiteral("the document's top level is not a JSON object"), {}};
  }
  return {ManifestState::well_formed, {}, std::move(document)};
}

}  // namespace kelvanor
