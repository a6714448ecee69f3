#include "base/json.h"

namespace kelvanor {

QByteArray json_file_text(const Json& document) {
  // line breaks inside strings are escaped, so every '\n' of the dump ends a line
  const std::string text = document.dump(2, ' ', true);
  QByteArray bytes;
  bytes.reserve(static_cast<int>(text.size() + text.size() / 16));
  for (char c : text) {
    if (c == '\n') bytes.append('\r');
    bytes.append(c);
  }
  return bytes;
}

bool is_empty_json(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  return value.empty();  // arrays and objects
}

}  // namespace kelvanor
