// The account name the game client pre-fills: the value "ID" under the current user's
// key "Software\Farrowind\Drakmar\Config".
#pragma once

#include <QString>
#include <optional>

namespace kelvanor {

namespace platform {
class Platform;
}

class AccountStore {
 public:
  explicit AccountStore(platform::Platform& os);

  // Writes the name, creating the key when it is missing; the failure's text otherwise.
  std::optional<QString> apply_account_settings(const QString& name);
  // The stored name; empty when there is none or it is not text (failures are logged).
  QString read_account_from_registry();

 private:
  platform::Platform& os_;
};

}  // namespace kelvanor
