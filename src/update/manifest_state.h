// The states of the hash manifest on disk, tested in this order.
#pragma once

#include <QString>

#include "base/json.h"

namespace kelvanor {

inline const QString MANIFEST_FILE = QStringLiteral("update_hashes.json");

enum class ManifestState { missing, unreadable, empty, unparsable, not_an_object, well_formed };

struct ManifestReading {
  ManifestState state = ManifestState::missing;
  QString error;     // for unreadable, unparsable and not an object
  Json document;     // the object, when well-formed
};

ManifestReading read_manifest(const QString& path = MANIFEST_FILE);

}  // namespace kelvanor
