#include "reg_file.h"

#include <cctype>
#include <string>
#include <vector>

namespace kelvanor::reg_tool {

namespace {

const std::string CURRENT_USER = "HKEY_CURRENT_USER";

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf16le_to_utf8(const std::string& bytes) {
  if (bytes.size() % 2 != 0) throw Malformed{"odd number of bytes in a UTF-16 file"};
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1])
                                                               << 8;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low =
          static_cast<unsigned char>(bytes[i + 2]) | static_cast<unsigned char>(bytes[i + 3]) << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) throw Malformed{"a lone surrogate in a UTF-16 file"};
    append_utf8(out, unit);
  }
  return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. The store keeps
// valid text only, so anything looser would be written under other names than it read.
bool is_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    const unsigned char second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The file as UTF-8 text, whatever of the encodings that reg.exe reads it is in.
std::string decode(const std::string& bytes) {
  if (bytes.rfind("\xFF\xFE", 0) == 0) return utf16le_to_utf8(bytes.substr(2));
  if (bytes.rfind("\xFE\xFF", 0) == 0) throw Malformed{"UTF-16 big-endian files are not supported"};
  std::string text = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
  if (!is_utf8(text))
    throw Malformed{"the file is neither UTF-16 with a byte-order mark nor UTF-8"};
  return text;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool starts_with_ci(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// A quoted string from `at` (on its opening quote); leaves `at` after the closing quote.
std::string quoted(const std::string& line, std::size_t& at) {
  std::string out;
  for (++at; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      ++at;
      return out;
    }
    if (c == '\\') {
      if (at + 1 >= line.size() || (line[at + 1] != '\\' && line[at + 1] != '"')) {
        throw Malformed{"unknown escape in a quoted string"};
      }
      out += line[++at];
      continue;
    }
    out += c;
  }
  throw Malformed{"a quoted string without its closing quote"};
}

void expect_line_end(const std::string& line, std::size_t at) {
  const std::string rest = trim(line.substr(at));
  if (!rest.empty() && rest[0] != ';') throw Malformed{"unexpected text after the value"};
}

Parsed parse(const std::vector<std::string>& lines) {
  Parsed parsed;
  if (lines.empty() ||
      (trim(lines[0]) != "Windows Registry Editor Version 5.00" && trim(lines[0]) != "REGEDIT4")) {
    throw Malformed{
        "line 1: not a registry file (no \"Windows Registry Editor Version 5.00\" or "
        "\"REGEDIT4\")"};
  }
  Section* current = nullptr;
  bool in_section = false;  // values of skipped sections are checked but not kept
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::string where = "line " + std::to_string(n + 1) + ": ";
    const std::string line = trim(lines[n]);
    try {
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        if (line.back() != ']' || line.size() < 3)
          throw Malformed{"a section heading without its closing bracket"};
        const std::string key = line.substr(1, line.size() - 2);
        in_section = true;
        current = nullptr;
        const std::size_t slash = key.find('\\');
        const std::string root = key.substr(0, slash);
        if (key[0] == '-') {
          parsed.notes.push_back(where + "deleting keys is not supported, skipped [" + key + "]");
        } else if (root != CURRENT_USER && root != "HKCU") {
          parsed.notes.push_back(where + "only HKEY_CURRENT_USER is imported, skipped [" + key +
                                 "]");
        } else if (slash == std::string::npos || slash + 1 == key.size()) {
          parsed.notes.push_back(where +
                                 "values directly under HKEY_CURRENT_USER are not imported");
        } else {
          parsed.sections.push_back({key.substr(slash + 1), {}});
          current = &parsed.sections.back();
        }
        continue;
      }
      if (line[0] != '"' && line[0] != '@')
        throw Malformed{"neither a section, a value nor a comment"};
      if (!in_section) throw Malformed{"a value before the first section"};
      std::size_t at = 0;
      Value value;
      if (line[0] == '@') {
        at = 1;
      } else {
        value.name = quoted(line, at);
      }
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      if (at >= line.size() || line[at] != '=') throw Malformed{"a value name without \"=\""};
      const std::string data = trim(line.substr(at + 1));
      if (!data.empty() && data[0] == '"') {
        std::size_t inner = 0;
        value.text = quoted(data, inner);
        expect_line_end(data, inner);
      } else if (starts_with_ci(data, "dword:")) {
        const std::string digits = trim(data.substr(6));
        std::size_t used = 0;
        while (used < digits.size() && std::isxdigit(static_cast<unsigned char>(digits[used])))
          ++used;
        if (used == 0 || used > 8) throw Malformed{"a dword that is not 1 to 8 hexadecimal digits"};
        expect_line_end(digits, used);
        const unsigned long number = std::stoul(digits.substr(0, used), nullptr, 16);
        // the platform layer stores strings only, so a number keeps its decimal text
        value.text = std::to_string(number);
      } else if (starts_with_ci(data, "hex")) {
        // a long binary value goes on over the lines that end in a backslash
        auto goes_on = [](const std::string& text) {
          return !trim(text).empty() && trim(text).back() == '\\';
        };
        while (n + 1 < lines.size() && goes_on(lines[n])) ++n;
        parsed.notes.push_back(where + "binary and other typed values are not supported, skipped");
        continue;
      } else if (data == "-") {
        parsed.notes.push_back(where + "deleting values is not supported, skipped");
        continue;
      } else {
        throw Malformed{"a value that is neither a string nor a dword"};
      }
      if (current) current->values.push_back(std::move(value));
    } catch (const Malformed& error) {
      throw Malformed{where + error.message};
    }
  }
  return parsed;
}

}  // namespace

Parsed parse_reg_file(const std::string& bytes) { return parse(split_lines(decode(bytes))); }

std::optional<std::string> write_sections(platform::Platform& os,
                                          const std::vector<Section>& sections) {
  for (const Section& section : sections) {
    const platform::KeyResult created = os.create_key(section.path);
    if (!created.status)
      return "cannot create " + section.path + ": " + created.status.error.message;
    for (const Value& value : section.values) {
      const platform::Status written = os.set_string_value(created.key, value.name, value.text);
      if (!written) {
        os.close_key(created.key);
        return "cannot set " + section.path + "\\" + value.name + ": " + written.error.message;
      }
    }
    if (const platform::Status closed = os.close_key(created.key); !closed) {
      return "cannot close " + section.path + ": " + closed.error.message;
    }
  }
  return std::nullopt;
}

}  // namespace kelvanor::reg_tool
