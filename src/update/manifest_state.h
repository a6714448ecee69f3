// The states of the hash manifest on disk, tested in this order.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "base/game_folder.h"
#include "base/json.h"

namespace kelvanor {

enum class ManifestState { missing, unreadable, empty, unparsable, not_an_object, well_formed };

// A member of the manifest: a path and, when its value is text, the digest it records.
struct ManifestEntry {
  std::string path;
  std::optional<std::string> digest;
};

struct ManifestReading {
  ManifestState state = ManifestState::missing;
  QString error;                       // for unreadable, unparsable and not an object
  std::vector<ManifestEntry> entries;  // the object's members in the file's order

  // The digest recorded for the path; nothing when it has none or is not listed.
  std::optional<std::string> digest_of(const std::string& path) const;
};

ManifestReading read_manifest(const QString& path = GameFolder().manifest());

}  // namespace kelvanor
