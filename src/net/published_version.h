// The client version the web service publishes, as the remote configuration carried it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kelvanor {

struct PublishedVersion {
  // the document's member names in its order: the version check logs them
  std::vector<std::string> document_keys;
  // the member as published, of any type; absent when the document has none
  std::optional<Json> value;
};

}  // namespace kelvanor
