// The launcher's JSON type, which keeps member order, and the text of the JSON files
// it writes.
#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

namespace kelvanor {

using Json = nlohmann::ordered_json;

// 2-space indent, ": " after names, pure ASCII with lower-case \u escapes, CR LF line
// ends, no line end after the last brace, members in their order.
QByteArray json_file_text(const Json& document);

// Empty: null, false, 0, "", [] or {}; every other value counts as given.
bool is_empty_json(const Json& value);

}  // namespace kelvanor
