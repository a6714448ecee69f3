#include "update/manifest_state.h"

#include "base/text.h"

#include <QFile>
#include <QFileInfo>

namespace kelvanor {

ManifestReading read_manifest(const QString& path) {
  if (!QFileInfo::exists(path)) return {ManifestState::missing, {}, {}};
  const TextReading read = read_text_file(path);
  if (!read.ok) return {ManifestState::unreadable, read.error, {}};
  const QString trimmed = read.text.trimmed();
  if (trimmed.isEmpty()) return {ManifestState::empty, {}, {}};
  Json document;
  try {
    document = Json::parse(trimmed.toStdString());
  } catch (const Json::parse_error& error) {
    return {ManifestState::unparsable, QString::fromStdString(error.what()), {}};
  }
  if (!document.is_object()) {
    return {ManifestState::not_an_object,
            QStringLiteral("the document's top level is not a JSON object"), {}};
  }
  return {ManifestState::well_formed, {}, std::move(document)};
}

}  // namespace kelvanor
