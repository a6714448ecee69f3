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
    ::testing::Values(EqualityCase{"", ABSENT, true},
                      EqualityCase{"null", ABSENT, true},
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
