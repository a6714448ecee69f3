// What every call to the web service carries.
#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <string>

#include "info/http_client.h"

namespace kelvanor {

// The configuration and the statistics are small documents: past this size once
// decoded, the answer is refused.
constexpr std::size_t DOCUMENT_SIZE_LIMIT = std::size_t{4} << 20;

// The header table, in the order it is sent; the installed client version, or
// "1.0.0" when there is none.
HeaderTable request_headers(const std::optional<QString>& local_version);

// {'Name': 'value', ...}, as the console shows the table.
std::string describe_headers(const HeaderTable& headers);

// The body read as text, cut to its first `limit` characters.
QString body_preview(const std::string& body, int limit);

}  // namespace kelvanor
