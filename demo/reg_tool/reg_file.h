// The .reg files that our reg tool imports: reading one as reg.exe does (UTF-16 with its
// byte-order mark, or UTF-8), and writing its string values through the platform layer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelvanor::reg_tool {

struct Value {
  std::string name;  // empty for the key's default value ("@")
  std::string text;
};

struct Section {
  std::string path;  // below HKEY_CURRENT_USER
  std::vector<Value> values;
};

// A reason to refuse the whole file, so that nothing of it is written.
struct Malformed {
  std::string message;
};

struct Parsed {
  std::vector<Section> sections;
  std::vector<std::string> notes;  // what is skipped, line by line
};

// The file's bytes as sections; throws Malformed.
Parsed parse_reg_file(const std::string& bytes);

// Creates each section's key and sets its values; the first failure's words.
std::optional<std::string> write_sections(platform::Platform& os,
                                          const std::vector<Section>& sections);

}  // namespace kelvanor::reg_tool
