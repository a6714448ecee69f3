// Byte ranges of one published file: the Range header asked for, the Content-Range
// answered, and the validator that tells whether two answers came from the same file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace kelvanor {

// "bytes=first-last", both ends included.
std::string range_header(long long first, long long last);
// "bytes=first-": from `first` to the end of the file.
std::string range_header_from(long long first);

struct ContentRange {
  long long first = 0;
  long long last = 0;              // included
  std::optional<long long> total;  // none: "*", the server did not say
  long long length() const { return last - first + 1; }
};

// "bytes a-b/total" or "bytes a-b/*", exactly: digits only, first <= last < total.
// Anything else (the 416 form "bytes */total" included) is an error.
struct ContentRangeReading {
  std::optional<ContentRange> range;
  std::string error;  // when there is no range
};
ContentRangeReading parse_content_range(std::string_view value);

// What identifies the file a response came from: its ETag, or else its Last-Modified.
struct Validator {
  enum class Kind { none, etag, last_modified };
  Kind kind = Kind::none;
  std::string value;  // as the server sent it

  // A weak ETag ("W/...") names a file only roughly, so it may not ask for a part of it.
  bool usable_in_if_range() const;
  bool operator==(const Validator& other) const {
    return kind == other.kind && value == other.value;
  }
  bool operator!=(const Validator& other) const { return !(*this == other); }
};
Validator response_validator(const HeaderTable& headers);

}  // namespace kelvanor
