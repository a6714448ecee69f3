// Our stand-in for Windows' reg.exe on Linux: "reg import FILE" writes the string values
// of a .reg file into the per-user registry store of the platform layer.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "reg_file.h"

namespace {

namespace platform = kelvanor::platform;
using namespace kelvanor::reg_tool;

const char* const USAGE = "usage: reg import FILE\n";

int import_file(const std::string& argument) {
  const std::string path = std::filesystem::absolute(argument).lexically_normal().string();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "reg: cannot open " << path << "\n";
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    std::cerr << "reg: cannot read " << path << "\n";
    return 1;
  }
  Parsed parsed;
  try {
    parsed = parse_reg_file(bytes);
  } catch (const Malformed& error) {
    std::cerr << "reg: " << path << ": " << error.message << "; nothing imported\n";
    return 1;
  }
  for (const std::string& note : parsed.notes) std::cerr << "reg: " << path << ": " << note << "\n";
  if (std::optional<std::string> failure =
          write_sections(platform::native_platform(), parsed.sections)) {
    std::cerr << "reg: " << path << ": " << *failure << "\n";
    return 1;
  }
  if (const char* log = std::getenv("KELVANOR_REG_LOG"); log && *log) {
    // one write per line keeps the lines of concurrent imports whole
    if (std::FILE* out = std::fopen(log, "a")) {
      const std::string line = "import " + path + "\n";
      std::fwrite(line.data(), 1, line.size(), out);
      std::fclose(out);
    } else {
      std::cerr << "reg: cannot append to " << log << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // reg.exe takes its operations in any case
  std::string operation = argc > 1 ? argv[1] : "";
  for (char& c : operation) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (argc == 3 && operation == "import") {
    return import_file(argv[2]);
  }
  std::cerr << USAGE;
  return 1;
}
