// Only this file sees the key, so that a build with another key compiles it alone.
#include "update/publication.h"

namespace kelvanor {

QString built_in_signing_key() { return QStringLiteral(KELVANOR_SIGNING_KEY).trimmed(); }

}  // namespace kelvanor
