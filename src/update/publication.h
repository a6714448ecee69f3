// What the launcher host publishes beside the package, and whether the update may use it:
// the index, its signature when the launcher is built with a signing key, and the serial
// this game folder accepted last.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "base/game_folder.h"
#include "net/http_client.h"
#include "update/package_index.h"

namespace kelvanor {

// The minisign public key the launcher was built with (its base64 line); empty when the
// publications it takes are not signed.
QString built_in_signing_key();

struct Publication {
  enum class State {
    none,     // the host publishes no index: the package is used as it is
    usable,   // `index` may be used; `is_signed` when its signature was checked
    refused,  // no update may happen; `refusal` says why
  };
  State state = State::none;
  std::optional<PackageIndex> index;
  bool is_signed = false;
  QString refusal;
};

// Fetches "index.json" beside the package that `package_request` asks for (with its trust,
// proxy and headers) and, with a `key`, "index.json.minisig" beside it. Without a key an
// index the host does not give (404, or any other failure) is none, and one it gives is
// used unsigned. With a key
// the index is refused when it is missing, unsigned, signed by another key, changed after
// signing, older than the serial this game folder accepted last (a rollback), or past its
// expiry at `now` (a frozen mirror). Every refusal is logged with its reason; nothing on
// the disk changes.
Publication fetch_publication(const GameFolder& folder, const HttpRequest& package_request,
                              const QString& key, const QDateTime& now);

// Keeps `serial` as the one this game folder accepted last, once an update from its index
// has been applied: written whole or not at all. The error's words otherwise.
std::optional<QString> record_accepted_serial(const GameFolder& folder, long long serial);

}  // namespace kelvanor
