// The text of the JSON files the launcher writes: 2-space indent, ": " after names,
// pure ASCII with lower-case \u escapes, CR LF line ends, no line end after the last
// brace, members in their order.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <nlohmann/json.hpp>

namespace kelvanor {

QByteArray json_file_text(const nlohmann::ordered_json& document);

// Empty: null, false, 0, "", [] or {}; every other value counts as given.
bool is_empty_json(const nlohmann::ordered_json& value);

// A whole decimal number written as text, blanks around it allowed: its sign and its
// digits as written, however many.
struct WholeText {
  bool negative = false;
  QString digits;
};
std::optional<WholeText> whole_number_text(const QString& text);

}  // namespace kelvanor
