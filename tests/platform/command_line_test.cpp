#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace kelvanor::platform {
namespace {

struct QuoteCase {
  const char* argument;
  const char* quoted;
};

class QuoteWindowsArgument : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteWindowsArgument, ReadsBackAsTheSameArgument) {
  EXPECT_EQ(quote_windows_argument(GetParam().argument), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteWindowsArgument,
    ::testing::Values(QuoteCase{"plain", R"("plain")"}, QuoteCase{"", R"("")"},
                      QuoteCase{R"(C:\Games\Kelvanor\Launcher.exe)",
                                R"("C:\Games\Kelvanor\Launcher.exe")"},
                      QuoteCase{"with blank", R"("with blank")"},
                      // a folder argument ending in a backslash must not swallow the closing quote
                      QuoteCase{R"(C:\Games\)", R"("C:\Games\\")"},
                      QuoteCase{R"(say "hi")", R"("say \"hi\"")"},
                      QuoteCase{R"(a\"b)", R"("a\\\"b")"},
                      QuoteCase{R"(\\server\share\x)", R"("\\server\share\x")"}));

TEST(JoinWindowsCommandLine, QuotesEveryElementAndJoinsWithBlanks) {
  EXPECT_EQ(join_windows_command_line({R"(C:\K\Launcher.exe)", "--x", ""}),
            R"("C:\K\Launcher.exe" "--x" "")");
  EXPECT_EQ(join_windows_command_line({}), "");
}

}  // namespace
}  // namespace kelvanor::platform
