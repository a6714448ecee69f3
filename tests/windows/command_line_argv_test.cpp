// The quoting must come back unchanged through the system's own command-line parser.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "win32_test_support.h"

namespace kelvanor::wintest {
namespace {

struct ArgumentCase {
  const char* name;
  std::string argument;
};

const std::vector<ArgumentCase> ARGUMENT_CASES = {
    {"plain", "--update"},
    {"blanks", "C:\\Program Files\\Kelvanor\\Launcher.exe"},
    {"empty", ""},
    {"embedded_quotes", "say \"hello\" twice\""},
    {"trailing_backslash", "C:\\Games\\Kelvanor\\"},
    {"backslashes_before_quote", "a\\\\\"b\\\"c"},
    {"only_backslashes", "\\\\\\"},
    {"unc_path", "\\\\server\\share\\Kelvanor Launcher\\"},
    {"tab_inside", "one\ttwo"},
    {"non_ascii", "Drachenhöhle Прогон 龍 🐉"},
};

std::vector<std::wstring> parse(const std::string& command_line) {
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(to_wide(command_line).c_str(), &count);
  std::vector<std::wstring> arguments;
  if (!parsed) return arguments;
  for (int i = 0; i < count; ++i) arguments.emplace_back(parsed[i]);
  LocalFree(parsed);
  return arguments;
}

class QuotedArgument : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(QuotedArgument, ComesBackWhole) {
  const std::string& argument = GetParam().argument;
  const std::string line = "\"C:\\Launcher.exe\" " + platform::quote_windows_argument(argument);

  const std::vector<std::wstring> parsed = parse(line);

  ASSERT_EQ(parsed.size(), 2u) << line;
  EXPECT_EQ(parsed[1], to_wide(argument)) << line;
}

INSTANTIATE_TEST_SUITE_P(CommandLineToArgvW, QuotedArgument, ::testing::ValuesIn(ARGUMENT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Neighbours matter: a backslash or quote at one argument's end must not swallow the next.
TEST(JoinedCommandLine, AllArgumentsComeBackInOrder) {
  std::vector<std::string> arguments{"C:\\Games\\Kelvanor\\Launcher.exe"};
  std::vector<std::wstring> expected{to_wide(arguments.front())};
  for (const auto& one : ARGUMENT_CASES) {
    arguments.push_back(one.argument);
    expected.push_back(to_wide(one.argument));
  }

  EXPECT_EQ(parse(platform::join_windows_command_line(arguments)), expected);
}

}  // namespace
}  // namespace kelvanor::wintest
