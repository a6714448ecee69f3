// The online counter and the social addresses, from the documents of the web service.
#pragma once

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace kelvanor {

// The count of the statistics document (`online_players`, else `online`, else 0) in
// decimal, exact however large; throws with the failure's words when it is no count.
QString online_count(const Json& stats);

// The four networks in order, each with the member of `social` when present and not
// empty, else the top-level "{name}_url"; null when neither is there.
std::vector<std::pair<std::string, Json>> social_addresses(
    const Json& remote_config);

// Only web pages become buttons: an address the desktop would open as a program or a
// file never does.
bool is_web_address(const QString& address);

}  // namespace kelvanor
