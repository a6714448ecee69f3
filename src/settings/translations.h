// The current translation table and its lookup.
#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <mutex>

#include "base/game_folder.h"

namespace kelvanor {

using TranslationTable = QHash<QString, QString>;

// The table of "Launcher/lang/{code}.json", the code in lower case; empty when the file
// is missing or is not a JSON object. Members whose value is not text are left out.
TranslationTable load_translations(const QString& code, const GameFolder& folder = GameFolder());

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
