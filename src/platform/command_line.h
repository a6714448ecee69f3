// Quoting of arguments for a Windows command line, as CommandLineToArgvW reads it back.
#pragma once

#include <string>
#include <vector>

namespace kelvanor::platform {

// Encloses the argument in double quotes. Backslashes before a quote or before the
// closing quote are doubled and quotes are escaped, so that the receiving process
// reads back exactly this argument whatever it holds.
std::string quote_windows_argument(const std::string& argument);

// Each argument quoted, joined by single blanks.
std::string join_windows_command_line(const std::vector<std::string>& arguments);

}  // namespace kelvanor::platform
