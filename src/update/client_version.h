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
// form that reads back (1.5, 1.0); other values as JSON text. A whole number beyond 64
// bits, which the reader holds as a double, is written out in digits too: those of its
// shortest form, then zeros.
QString remote_version_text(const Json& remote);

// Longer versions are refused: a published one counts as none, an installed one as
// unreadable, so that neither reaches the label or a request header.
inline constexpr int MAX_VERSION_LENGTH = 128;

// Why the text cannot stand as a version in a request header (too long, or a control
// character such as a line break, which would end the header); nothing when it can.
std::optional<QString> version_text_problem(const QString& text);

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
