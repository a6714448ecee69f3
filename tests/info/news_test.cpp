// The news file split into slides.
#include "info/news.h"

#include <gtest/gtest.h>

#include "scratch_folder_fixture.h"

namespace kelvanor {
namespace {

using Sections = std::vector<NewsSection>;

struct SplitCase {
  const char* name;
  const char* text;
  Sections sections;
};

class NewsSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(NewsSplit, CutsAtHeadingsAndPairsThePieces) {
  EXPECT_EQ(split_news(QString::fromUtf8(GetParam().text)), GetParam().sections);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NewsSplit,
    ::testing::Values(
        SplitCase{"one_section",
                  "[01.03.2027]\nfirst line\nsecond line\n",
                  {{"01.03.2027", "\nfirst line\nsecond line\n"}}},
        SplitCase{"three", "[a]x[b]y[c]z", {{"a", "x"}, {"b", "y"}, {"c", "z"}}},
        SplitCase{"text_before_shifts_the_pairs", "T\n[A]a\n[B]b", {{"T\n", "A"}, {"a\n", "B"}}},
        SplitCase{"blank_before_is_dropped", " \n\t[A]a", {{"A", "a"}}}, SplitCase{"empty", "", {}},
        SplitCase{"blank", " \n \n", {}}, SplitCase{"no_heading", "just words", {}},
        SplitCase{"empty_brackets_are_text", "[A]x [] y", {{"A", "x [] y"}}},
        SplitCase{"bracket_inside_heading", "[a[b]body", {{"a[b", "body"}}},
        SplitCase{"heading_over_two_lines",
                  "[line one\nline two]body",
                  {{"line one\nline two", "body"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NewsSplit, AByteOrderMarkIsNotBlankAndShiftsThePairs) {
  const QString mark(QChar(0xFEFF));
  EXPECT_EQ(split_news(mark + "[A]a[B]b"), (Sections{{mark, "A"}, {"a", "B"}}));
}

TEST(NewsSlide, BoldTrimmedHeadingAndBodyLinesAsBreaks) {
  EXPECT_EQ(news_slide_text({" 01.03.2027 ", "\nfirst line\nsecond <i>line</i>\n"}),
            "<b>01.03.2027</b><br>first line<br>second <i>line</i>");
}

}  // namespace
}  // namespace kelvanor
