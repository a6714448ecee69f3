// The online counter and the social addresses, from the documents of the web service.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <string>

#include "base/json.h"

namespace kelvanor {

// The count of the statistics document (`online_players`, else `online`, else 0) in
// decimal; throws with the failure's words when it is no count or does not fit in 64 bits.
QString online_count(const Json& stats);

// Why the address gets no button, or nothing when it is a web page: an address the
// desktop would open as a program or a file never gets one.
std::optional<QString> social_link_refusal(const QString& address);

// The address as the button opens it: taken as it is written, blanks and all.
QUrl social_link_url(const QString& address);

inline bool is_web_address(const QString& address) { return !social_link_refusal(address); }

}  // namespace kelvanor
