// The one JSON reader: whatever the text, a document or the reader's words, never an
// exception and never a value nested deeper than the copy and the writer can take.
#include "platform/json_reader.h"

#include <gtest/gtest.h>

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
const std::string TOO_DEEP = "the document nests deeper than 64 levels";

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
        ReaderCase{"object", R"({"a": [1, "b", null]})", ""},
        ReaderCase{"scalar", "5", ""},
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
        ReaderCase{"two_documents", "{}{}", PARSE_ERROR},
        ReaderCase{"empty_text", "", PARSE_ERROR},
        ReaderCase{"invalid_utf8", "\"\xff\"", PARSE_ERROR},
        ReaderCase{"unclosed_object", R"({"a": )", PARSE_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadJson, KeepsTheDocumentAsWritten) {
  const JsonReading reading = read_json(R"({"b": 1, "a": [true, 2.5, "x"], "n": 18446744073709551616})");
  ASSERT_TRUE(reading.document.has_value());
  EXPECT_EQ(reading.document->dump(), R"({"b":1,"a":[true,2.5,"x"],"n":1.8446744073709552e+19})");
}

}  // namespace
}  // namespace kelvanor
