// The current translation table and its lookup.
#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <mutex>

namespace kelvanor {

using TranslationTable = QHash<QString, QString>;

// Readers on any thread see either the whole previous table or the whole new one:
// the table is never changed in place, only swapped.
class Translations {
 public:
  // The table's text for the key, or the key itself.
  QString t(const QString& key) const;
  std::shared_ptr<const TranslationTable> table() const;
  void replace(TranslationTable table);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const TranslationTable> table_ = std::make_shared<const TranslationTable>();
};

}  // namespace kelvanor
