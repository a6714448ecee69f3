// The manifest's entries as the document they were read from.
#pragma once

#include "base/json.h"
#include "update/manifest_state.h"

namespace kelvanor::testing {

inline Json document_of(const ManifestReading& reading) {
  Json document = Json::object();
  for (const ManifestEntry& entry : reading.entries) {
    document[entry.path] = entry.digest ? Json(*entry.digest) : Json();
  }
  return document;
}

}  // namespace kelvanor::testing
