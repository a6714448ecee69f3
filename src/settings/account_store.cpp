#include "settings/account_store.h"

#include "base/dbg.h"
#include "platform/platform.h"

namespace kelvanor {

AccountStore::AccountStore(platform::Platform& os) : os_(os) {}

namespace {

const char* const ACCOUNT_KEY = "Software\\Farrowind\\Drakmar\\Config";
const char* const ACCOUNT_VALUE = "ID";

}  // namespace

std::optional<QString> AccountStore::apply_account_settings(const QString& name) {
  auto failure = [](const platform::Status& status) {
    return QString::fromStdString("Failed to set account in registry: " + status.error.message);
  };
  platform::KeyResult opened = os_.open_key(ACCOUNT_KEY, platform::RegistryAccess::write);
  if (!opened.status && opened.status.error.code == platform::NOT_FOUND_ERROR) {
    opened = os_.create_key(ACCOUNT_KEY);
  }
  if (!opened.status) return failure(opened.status);
  const platform::Status written =
      os_.set_string_value(opened.key, ACCOUNT_VALUE, name.toStdString());
  const platform::Status closed = os_.close_key(opened.key);
  if (!written) return failure(written);
  if (!closed) return failure(closed);
  return std::nullopt;
}

QString AccountStore::read_account_from_registry() {
  const platform::KeyResult opened = os_.open_key(ACCOUNT_KEY, platform::RegistryAccess::read);
  if (!opened.status) {
    if (opened.status.error.code != platform::NOT_FOUND_ERROR) {
      _dbg("Error reading account from registry: " + opened.status.error.message);
    }
    return {};
  }
  const platform::ValueResult value = os_.query_value(opened.key, ACCOUNT_VALUE);
  os_.close_key(opened.key);
  if (!value.status) {
    if (value.status.error.code != platform::NOT_FOUND_ERROR) {
      _dbg("Error reading account from registry: " + value.status.error.message);
    }
    return {};
  }
  // a value of another type is never shown
  return value.is_string ? QString::fromStdString(value.text) : QString();
}

}  // namespace kelvanor
