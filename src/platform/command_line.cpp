#include "platform/command_line.h"

namespace kelvanor::platform {

std::string quote_windows_argument(const std::string& argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // before the closing quote every backslash must be doubled, or it would escape it
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string join_windows_command_line(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

}  // namespace kelvanor::platform
