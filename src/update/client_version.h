// Client versions: the one the launcher host publishes and the one installed here.
#pragma once

#include <QString>
#include <optional>

#include "base/json.h"

namespace kelvanor {

// A published version is any JSON value; null stands for "absent" (missing or null).
// Empty: absent, false, 0, "", [] or {}.
bool is_empty_remote_version(const Json& remote);

// A string as it is, a whole number as its digits, any other number in the shortest
// form that reads back (1.5, 1.0); other values as JSON text.
QString remote_version_text(const Json& remote);

// Equal when both are absent, or when the published value is a string identical to
// the local text. The published value is never trimmed.
bool versions_equal(const Json& remote, const std::optional<QString>& local);

struct VersionDisplay {
  enum class Style { unchanged, grey, orange };
  QString text;
  Style style = Style::unchanged;
};

// What the version label shows; `unknown` is the translation of "Unknown".
VersionDisplay version_display(const Json& remote, const std::optional<QString>& local,
                               const QString& unknown);

}  // namespace kelvanor
