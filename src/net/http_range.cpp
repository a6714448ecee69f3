#include "net/http_range.h"

#include <limits>

namespace kelvanor {

namespace {

// Digits only, at least one, and a value that fits.
std::optional<long long> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value > (std::numeric_limits<long long>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

ContentRangeReading refused(std::string_view value, const char* why) {
  ContentRangeReading reading;
  reading.error = "unexpected Content-Range '" + std::string(value) + "': " + why;
  return reading;
}

}  // namespace

std::string range_header(long long first, long long last) {
  return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

std::string range_header_from(long long first) { return "bytes=" + std::to_string(first) + "-"; }

ContentRangeReading parse_content_range(std::string_view value) {
  constexpr std::string_view UNIT = "bytes ";
  if (value.substr(0, UNIT.size()) != UNIT) return refused(value, "not in bytes");
  const std::string_view rest = value.substr(UNIT.size());
  const std::size_t dash = rest.find('-');
  const std::size_t slash = rest.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return refused(value, "names no range");
  }
  const std::optional<long long> first = digits(rest.substr(0, dash));
  const std::optional<long long> last = digits(rest.substr(dash + 1, slash - dash - 1));
  if (!first || !last) return refused(value, "names no range");
  if (*last < *first) return refused(value, "ends before it starts");
  ContentRange range{*first, *last, std::nullopt};
  const std::string_view total = rest.substr(slash + 1);
  if (total != "*") {
    range.total = digits(total);
    if (!range.total) return refused(value, "the size is not a whole number");
    if (*range.total <= *last) return refused(value, "ends past the size");
  }
  ContentRangeReading reading;
  reading.range = range;
  return reading;
}

bool Validator::usable_in_if_range() const {
  if (kind == Kind::none) return false;
  return kind == Kind::last_modified || value.rfind("W/", 0) != 0;
}

Validator response_validator(const HeaderTable& headers) {
  if (auto etag = header_value(headers, "etag"); etag && !etag->empty()) {
    return {Validator::Kind::etag, *etag};
  }
  if (auto date = header_value(headers, "last-modified"); date && !date->empty()) {
    return {Validator::Kind::last_modified, *date};
  }
  return {};
}

}  // namespace kelvanor
