#include "settings/translations.h"

#include <QFile>

#include "base/json.h"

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

TranslationTable load_translations(const QString& code) {
  QFile file("Launcher/lang/" + code.toLower() + ".json");
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  // a byte-order mark is not JSON: such a file counts as malformed
  if (bytes.startsWith("\xEF\xBB\xBF")) return {};
  TranslationTable table;
  try {
    const Json document = Json::parse(bytes.toStdString());
    if (!document.is_object()) return {};
    for (const auto& [key, value] : document.items()) {
      if (value.is_string()) {
        table.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
      }
    }
  } catch (const Json::exception&) {
    return {};
  }
  return table;
}

}  // namespace kelvanor
