#include "update/client_version.h"


namespace kelvanor {

namespace {
const QString UNKNOWN = QStringLiteral("Unknown");
}

bool is_empty_remote_version(const Json& remote) { return is_empty_json(remote); }

QString remote_version_text(const Json& remote) {
  if (remote.is_string()) return QString::fromStdString(remote.get<std::string>());
  if (remote.is_null()) return QStringLiteral("(none)");
  // the writer already gives integers as digits and other numbers in their shortest
  // round-trip form with ".0" kept
  return QString::fromStdString(remote.dump());
}

bool versions_equal(const Json& remote, const std::optional<QString>& local) {
  if (remote.is_null()) return !local.has_value();
  return remote.is_string() && local.has_value() &&
         QString::fromStdString(remote.get<std::string>()) == *local;
}

VersionDisplay version_display(const Json& remote, const std::optional<QString>& local,
                               const QString& unknown) {
  const QString shown_local = local && !local->isEmpty() ? *local : UNKNOWN;
  const bool remote_empty = is_empty_remote_version(remote);
  const QString shown_remote = remote_empty ? UNKNOWN : remote_version_text(remote);
  if (shown_local == UNKNOWN && shown_remote == UNKNOWN) {
    return {QStringLiteral("Version: ") + unknown, VersionDisplay::Style::unchanged};
  }
  // a published number never equals the installed text, even when it reads the same
  const bool remote_is_text = remote_empty || remote.is_string();
  if (!remote_is_text || shown_local != shown_remote) {
    return {QStringLiteral("Version: %1 \u2192 %2").arg(shown_local, shown_remote),
            VersionDisplay::Style::orange};
  }
  return {QStringLiteral("Version: ") + shown_local, VersionDisplay::Style::grey};
}

}  // namespace kelvanor
