// One publication of the game client on the launcher host's web root: the package under
// its version, the same bytes for launchers without an index, the index with its serial,
// its signature, the launcher's own program, and the remote configuration's version
// last. Everything is written beside the web root first and moved into place at the end,
// so that a failure leaves the web root as it was.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kelvanor::publish {

struct PublishRequest {
  QString client_folder;
  QString webroot;
  QString version;
  std::optional<QString> secret_key;  // the minisign secret key to sign the index with
  std::optional<QString> expires;     // RFC 3339 in UTC, as the index states it
  std::optional<QString> launcher_file;
  std::optional<QString> launcher_version;
  QString minisign = QStringLiteral("minisign");
};

struct PublishOutcome {
  std::optional<QString> error;  // one line, naming what is at fault
  QStringList report;            // what was left out, and what changed since the last time
};

PublishOutcome publish(const PublishRequest& request);

// Why `text` cannot name a version folder on the web root; nothing when it can.
std::optional<QString> unusable_version(const QString& text);

}  // namespace kelvanor::publish
