// The one JSON reader: whatever the text, a document or the reader's words, never an
// exception and never a value nested deeper than the copy and the writer can take.
#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace kelvanor {
namespace {

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "0" + std::string(depth, '}');
}

const std::string OVERFLOW = "[json.exception.out_of_range.406] number overflow parsing '";
const std::string PARSE_ERROR = "[json.exception.parse_error.101] ";
const std::string TOO_DEEP = "the document is nested deeper than 64 levels";

struct ReaderCase {
  const char* name;
  std::string text;
  std::string error;  // a prefix of the reader's words; empty when the text is a document
};

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, GivesTheDocumentOrTheReason) {
  JsonReading reading;
  ASSERT_NO_THROW(reading = read_json(GetParam().text));
  if (GetParam().error.empty()) {
    ASSERT_TRUE(reading.document.has_value()) << reading.error;
    EXPECT_EQ(reading.error, "");
  } else {
    EXPECT_FALSE(reading.document.has_value());
    EXPECT_EQ(reading.error.substr(0, GetParam().error.size()), GetParam().error);
  }
  // a token of megabytes is quoted only in part
  EXPECT_LE(reading.error.size(), 303u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Reader,
    ::testing::Values(
        ReaderCase{"object", R"({"a": [1, "b", null]})", ""}, ReaderCase{"scalar", "5", ""},
        ReaderCase{"beyond_64_bits", "18446744073709551616", ""},
        ReaderCase{"number_overflow", R"({"a": 1e400})", OVERFLOW + "1e400'"},
        ReaderCase{"negative_overflow", "-1e999", OVERFLOW + "-1e999'"},
        ReaderCase{"integer_of_400_digits", std::string(400, '9'), OVERFLOW + "99999"},
        ReaderCase{"number_of_a_mebibyte", std::string(1 << 20, '7'), OVERFLOW + "77777"},
        ReaderCase{"arrays_100000_deep", nested_arrays(100000), TOO_DEEP},
        ReaderCase{"objects_100000_deep", nested_objects(100000), TOO_DEEP},
        ReaderCase{"deep_and_unclosed", std::string(100000, '['), TOO_DEEP},
        ReaderCase{"arrays_at_the_bound", nested_arrays(64), ""},
        ReaderCase{"objects_at_the_bound", nested_objects(64), ""},
        ReaderCase{"arrays_past_the_bound", nested_arrays(65), TOO_DEEP},
        ReaderCase{"objects_past_the_bound", nested_objects(65), TOO_DEEP},
        ReaderCase{"trailing_garbage", "{} x", PARSE_ERROR + "parse error at line 1, column 4"},
        ReaderCase{"two_documents", "{}{}", PARSE_ERROR}, ReaderCase{"empty_text", "", PARSE_ERROR},
        ReaderCase{"invalid_utf8", "\"\xff\"", PARSE_ERROR},
        ReaderCase{"unclosed_object", R"({"a": )", PARSE_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadJson, KeepsTheDocumentAsWritten) {
  const JsonReading reading =
      read_json(R"({"b": 1, "a": [true, 2.5, "x"], "n": 18446744073709551616})");
  ASSERT_TRUE(reading.document.has_value());
  EXPECT_EQ(reading.document->dump(), R"({"b":1,"a":[true,2.5,"x"],"n":1.8446744073709552e+19})");
}

// Counts how deep the events it is given go.
class DepthProbe final : public JsonEvents {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::ordered_json::exception&) override {
    parse_errors++;
    return false;
  }

  int deepest = 0;
  int parse_errors = 0;

 private:
  bool open() {
    deepest = std::max(deepest, ++depth_);
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

class ReaderEvents : public ::testing::TestWithParam<ReaderCase> {};

// The same texts for a consumer of events: the same verdict, and nothing past the bound.
TEST_P(ReaderEvents, StopAtTheBoundWithTheSameReason) {
  DepthProbe probe;
  const std::optional<std::string> error = read_json_events(GetParam().text, probe);
  EXPECT_EQ(error.has_value(), !GetParam().error.empty());
  if (error) {
    EXPECT_EQ(error->substr(0, GetParam().error.size()), GetParam().error);
    EXPECT_EQ(error, read_json(GetParam().text).error);
  }
  EXPECT_LE(probe.deepest, JSON_MAX_DEPTH);
  EXPECT_EQ(probe.parse_errors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReaderEvents,
    ::testing::Values(
        ReaderCase{"object", R"({"a": [1, "b", null]})", ""},
        ReaderCase{"number_overflow", R"({"a": 1e400})", OVERFLOW + "1e400'"},
        ReaderCase{"integer_of_400_digits", std::string(400, '9'), OVERFLOW + "99999"},
        ReaderCase{"arrays_100000_deep", nested_arrays(100000), TOO_DEEP},
        ReaderCase{"objects_100000_deep", nested_objects(100000), TOO_DEEP},
        ReaderCase{"arrays_at_the_bound", nested_arrays(64), ""},
        ReaderCase{"arrays_past_the_bound", nested_arrays(65), TOO_DEEP},
        ReaderCase{"trailing_garbage", "{} x", PARSE_ERROR + "parse error at line 1, column 4"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
