#include "settings/translations.h"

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

}  // namespace kelvanor
