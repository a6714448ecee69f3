// Ranges and validators as the server words them, read strictly.
#include "net/http_range.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kelvanor {
namespace {

TEST(RangeHeader, NamesBothEndsOrTheRest) {
  EXPECT_EQ(range_header(0, 65557), "bytes=0-65557");
  EXPECT_EQ(range_header_from(1234567890123), "bytes=1234567890123-");
}

struct ContentRangeCase {
  const char* value;
  bool ok;
  long long first, last;
  std::optional<long long> total;

  friend void PrintTo(const ContentRangeCase& c, std::ostream* os) { *os << c.value; }
};

const ContentRangeCase CONTENT_RANGE_CASES[] = {
    {"bytes 0-499/1234", true, 0, 499, 1234},
    {"bytes 500-1233/1234", true, 500, 1233, 1234},
    {"bytes 7-7/*", true, 7, 7, std::nullopt},
    {"bytes 4294967296-8589934591/8589934592", true, 4294967296, 8589934591, 8589934592},
    {"bytes */1234", false, 0, 0, std::nullopt},
    {"bytes 0-1234/1234", false, 0, 0, std::nullopt},  // past the size
    {"bytes 5-4/10", false, 0, 0, std::nullopt},
    {"bytes 0-4", false, 0, 0, std::nullopt},
    {"bytes=0-4/10", false, 0, 0, std::nullopt},
    {"items 0-4/10", false, 0, 0, std::nullopt},
    {"bytes -1-4/10", false, 0, 0, std::nullopt},
    {"bytes +0-4/10", false, 0, 0, std::nullopt},
    {"bytes 0 -4/10", false, 0, 0, std::nullopt},
    {"bytes 0-4/10 ", false, 0, 0, std::nullopt},
    {"bytes 0-4/1x", false, 0, 0, std::nullopt},
    {"bytes 0-99999999999999999999/*", false, 0, 0, std::nullopt},
    {"", false, 0, 0, std::nullopt},
};

class ContentRangeReadingTest : public ::testing::TestWithParam<ContentRangeCase> {};

TEST_P(ContentRangeReadingTest, TakesOnlyTheExactForm) {
  const ContentRangeCase& c = GetParam();
  const ContentRangeReading reading = parse_content_range(c.value);
  ASSERT_EQ(reading.range.has_value(), c.ok) << reading.error;
  if (c.ok) {
    EXPECT_EQ(reading.range->first, c.first);
    EXPECT_EQ(reading.range->last, c.last);
    EXPECT_EQ(reading.range->total, c.total);
    EXPECT_TRUE(reading.error.empty());
  } else {
    // the words name what was received, for the log line
    EXPECT_NE(reading.error.find(std::string("'") + c.value + "'"), std::string::npos)
        << reading.error;
  }
}

INSTANTIATE_TEST_SUITE_P(HttpRange, ContentRangeReadingTest,
                         ::testing::ValuesIn(CONTENT_RANGE_CASES));

struct ValidatorCase {
  const char* name;
  HeaderTable headers;
  Validator::Kind kind;
  const char* value;
  bool usable;

  friend void PrintTo(const ValidatorCase& c, std::ostream* os) { *os << c.name; }
};

const ValidatorCase VALIDATOR_CASES[] = {
    {"etag_first",
     {{"Last-Modified", "Fri, 01 Jan 2027 00:00:00 GMT"}, {"ETag", "\"a1\""}},
     Validator::Kind::etag,
     "\"a1\"",
     true},
    {"name_in_any_case", {{"etag", "\"a1\""}}, Validator::Kind::etag, "\"a1\"", true},
    {"weak_etag",
     {{"ETag", "W/\"a1\""}, {"Last-Modified", "Fri, 01 Jan 2027 00:00:00 GMT"}},
     Validator::Kind::etag,
     "W/\"a1\"",
     false},
    {"date_alone",
     {{"Last-Modified", "Fri, 01 Jan 2027 00:00:00 GMT"}},
     Validator::Kind::last_modified,
     "Fri, 01 Jan 2027 00:00:00 GMT",
     true},
    {"empty_etag",
     {{"ETag", ""}, {"Last-Modified", "Fri, 01 Jan 2027 00:00:00 GMT"}},
     Validator::Kind::last_modified,
     "Fri, 01 Jan 2027 00:00:00 GMT",
     true},
    {"none", {{"Content-Length", "10"}}, Validator::Kind::none, "", false},
};

class ValidatorTest : public ::testing::TestWithParam<ValidatorCase> {};

TEST_P(ValidatorTest, IsTheETagElseTheDate) {
  const ValidatorCase& c = GetParam();
  const Validator v = response_validator(c.headers);
  EXPECT_EQ(v.kind, c.kind);
  EXPECT_EQ(v.value, c.value);
  EXPECT_EQ(v.usable_in_if_range(), c.usable);
}

INSTANTIATE_TEST_SUITE_P(HttpRange, ValidatorTest, ::testing::ValuesIn(VALIDATOR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
