#include "settings/translations.h"

#include "base/json.h"
#include "base/text.h"
#include "platform/json_reader.h"

namespace kelvanor {

std::shared_ptr<const TranslationTable> Translations::table() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_;
}

QString Translations::t(const QString& key) const {
  std::shared_ptr<const TranslationTable> current = table();
  return current->value(key, key);
}

void Translations::replace(TranslationTable table) {
  auto fresh = std::make_shared<const TranslationTable>(std::move(table));
  std::lock_guard<std::mutex> lock(mutex_);
  table_ = std::move(fresh);
}

TranslationTable load_translations(const QString& code, const GameFolder& folder) {
  const FileReading file = read_local_file(folder.lang(code), MAX_DOCUMENT_FILE_BYTES);
  if (file.state != FileReading::State::read) return {};
  const QByteArray& bytes = file.bytes;
  // a byte-order mark is not JSON: such a file counts as malformed
  if (bytes.startsWith("\xEF\xBB\xBF")) return {};
  const JsonReading reading =
      read_json(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (!reading.document || !reading.document->is_object()) return {};
  TranslationTable table;
  for (const auto& [key, value] : reading.document->items()) {
    if (value.is_string()) {
      table.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
  }
  return table;
}

}  // namespace kelvanor
