#include "update/client_version.h"

#include <gtest/gtest.h>

namespace kelvanor {
namespace {

const std::optional<QString> ABSENT;

struct EqualityCase {
  const char* remote_json;  // "" for absent
  std::optional<QString> local;
  bool equal;
};

class VersionEquality : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(VersionEquality, ComparesThePublishedStringWithTheLocalText) {
  const EqualityCase& c = GetParam();
  const Json remote = *c.remote_json ? Json::parse(c.remote_json) : Json();
  EXPECT_EQ(versions_equal(remote, c.local), c.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionEquality,
    ::testing::Values(EqualityCase{"", ABSENT, true}, EqualityCase{"null", ABSENT, true},
                      EqualityCase{"", QString("1.2.0"), false},
                      EqualityCase{R"("1.2.0")", QString("1.2.0"), true},
                      EqualityCase{R"("1.2.0")", ABSENT, false},
                      EqualityCase{R"("1.2.0 ")", QString("1.2.0"), false},  // never trimmed
                      EqualityCase{R"("V1")", QString("v1"), false},
                      EqualityCase{"1.2", QString("1.2"), false},  // a number never equals text
                      EqualityCase{"true", QString("true"), false},
                      EqualityCase{R"("")", QString(""), true}));

TEST(RemoteVersion, EmptyValues) {
  for (const char* empty : {"null", "false", "0", "0.0", R"("")", "[]", "{}"}) {
    EXPECT_TRUE(is_empty_remote_version(Json::parse(empty))) << empty;
  }
  for (const char* full : {"true", "1", R"("0")", R"(" ")", "[0]", R"({"a":1})"}) {
    EXPECT_FALSE(is_empty_remote_version(Json::parse(full))) << full;
  }
}

TEST(RemoteVersion, TextOfAValue) {
  EXPECT_EQ(remote_version_text(Json::parse(R"("1.2.0")")), "1.2.0");
  EXPECT_EQ(remote_version_text(Json::parse("2")), "2");
  EXPECT_EQ(remote_version_text(Json::parse("1.5")), "1.5");
  EXPECT_EQ(remote_version_text(Json::parse("1.0")), "1.0");
  EXPECT_EQ(remote_version_text(Json::parse("0.1")), "0.1");
}

struct TextCase {
  const char* name;
  std::string json;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class WholeNumberText : public ::testing::TestWithParam<TextCase> {};

// Beyond 64 bits the reader holds a whole number as a double: its digits are those of its
// shortest form, never an exponent.
TEST_P(WholeNumberText, IsWrittenInDigits) {
  EXPECT_EQ(remote_version_text(Json::parse(GetParam().json)).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, WholeNumberText,
    ::testing::Values(
        TextCase{"largest_unsigned", "18446744073709551615", "18446744073709551615"},
        TextCase{"two_to_the_64", "18446744073709551616", "18446744073709552000"},
        TextCase{"thirty_digits", "123456789012345678901234567890",
                 "123456789012345680000000000000"},
        TextCase{"below_the_smallest_integer", "-9223372036854775809", "-9223372036854776000"},
        TextCase{"three_hundred_zeros", "1" + std::string(300, '0'), "1" + std::string(300, '0')},
        TextCase{"whole_float_within_64_bits", "1e16", "1e+16"},
        TextCase{"fraction", "2.5", "2.5"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DisplayCase {
  const char* remote_json;
  std::optional<QString> local;
  const char* text;
  VersionDisplay::Style style;
};

class VersionLabel : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(VersionLabel, ShowsBothVersionsAndWhetherTheyDiffer) {
  const DisplayCase& c = GetParam();
  const Json remote = *c.remote_json ? Json::parse(c.remote_json) : Json();
  VersionDisplay shown = version_display(remote, c.local, QString::fromUtf8("Неизвестна"));
  EXPECT_EQ(shown.text, QString::fromUtf8(c.text));
  EXPECT_EQ(shown.style, c.style);
}

using Style = VersionDisplay::Style;
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionLabel,
    ::testing::Values(
        DisplayCase{"", ABSENT, "Version: Неизвестна", Style::unchanged},
        DisplayCase{R"("")", QString(""), "Version: Неизвестна", Style::unchanged},
        DisplayCase{R"("Unknown")", ABSENT, "Version: Неизвестна", Style::unchanged},
        DisplayCase{R"("1.2.0")", QString("1.2.0"), "Version: 1.2.0", Style::grey},
        DisplayCase{"1.2", QString("1.2"), "Version: 1.2 → 1.2", Style::orange},
        DisplayCase{R"("1.2.0")", QString(""), "Version: Unknown → 1.2.0", Style::orange},
        DisplayCase{"", QString("1.2.0"), "Version: 1.2.0 → Unknown", Style::orange},
        DisplayCase{R"("1.3")", QString("1.2"), "Version: 1.2 → 1.3", Style::orange}));

}  // namespace
}  // namespace kelvanor
