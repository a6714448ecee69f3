// The process tree, the windows of a process and their raising, with the fake platform.
#include "game/window_recall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/dbg.h"
#include "fake_platform.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakePlatform;

class WindowRecall : public ::testing::Test {
 protected:
  void SetUp() override { set_dbg_platform(&os); }
  void TearDown() override { set_dbg_platform(nullptr); }
  FakePlatform os;
};

TEST_F(WindowRecall, TreeWalkSurvivesACycleAndLogsTheSortedSet) {
  // 300 -> 20 -> 7, and a reused id makes 7 the parent of 300 again
  os.snapshot = {true, {{20, 300}, {7, 20}, {300, 7}, {55, 1}, {9, 300}}};
  EXPECT_EQ(get_descendant_pids(os, 300), (std::set<platform::ProcessId>{7, 9, 20, 300}));
  EXPECT_THAT(os.stdout_lines(), ElementsAre("[PS] PID tree for 300: [7, 9, 20, 300]"));
}

TEST_F(WindowRecall, ARootMissingFromTheSnapshotStillCounts) {
  os.snapshot = {true, {{2, 1}}};
  EXPECT_EQ(get_descendant_pids(os, 999), (std::set<platform::ProcessId>{999}));
  os.snapshot = {false, {}};
  os.clear_record();
  EXPECT_EQ(get_descendant_pids(os, 999), (std::set<platform::ProcessId>{999}));
  EXPECT_THAT(os.stdout_lines(), ElementsAre("[PS] CreateToolhelp32Snapshot failed"));
}

TEST_F(WindowRecall, WindowsOfAProcessInEnumerationOrderHiddenOnesToo) {
  os.windows = {
      {11, "  Game  ", false, 500, 1}, {12, "other", true, 501, 2}, {13, "", true, 500, 1}};
  const std::vector<WindowEntry> found = enum_top_windows_for_pid(os, 500);
  EXPECT_THAT(found, ElementsAre(WindowEntry{11, "Game"}, WindowEntry{13, ""}));
  EXPECT_THAT(os.stdout_lines(),
              ElementsAre("[RESTORE] EnumWindows ok=True, found 2 window(s) for pid=500"));
}

TEST_F(WindowRecall, LongTitlesAreCutAtTheBufferWithoutSplittingACharacter) {
  std::string title(510, 'a');
  title += "\xF0\x9F\x90\x89";  // one character, two UTF-16 units: it does not fit
  os.windows = {{11, title, true, 500, 1}};
  EXPECT_EQ(enum_top_windows_for_pid(os, 500)[0].second, std::string(510, 'a'));
}

struct TitleCase {
  const char* name;
  std::string title;    // as the window text reads
  std::string trimmed;  // as the entry and the log lines hold it
};

class TitleTrim : public WindowRecall, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(TitleTrim, TitlesLoseEveryKindOfWhiteSpaceAtBothEndsOnly) {
  os.windows = {{11, GetParam().title, true, 500, 1}};
  EXPECT_EQ(enum_top_windows_for_pid(os, 500).at(0).second, GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, TitleTrim,
    ::testing::Values(TitleCase{"ascii_blanks", " \t\r\n\v\fGame \t", "Game"},
                      TitleCase{"no_break_space", "\u00A0Game\u00A0", "Game"},
                      TitleCase{"next_line", "\u0085Game\u0085", "Game"},
                      TitleCase{"ideographic_space", "\u3000\u9F8D\u3000", "\u9F8D"},
                      TitleCase{"en_quad_to_hair_space", "\u2000\u2005\u200AGame\u2009", "Game"},
                      TitleCase{"line_and_paragraph_separators", "\u2028Game\u2029", "Game"},
                      TitleCase{"narrow_and_math_spaces", "\u202FGame\u205F\u1680", "Game"},
                      TitleCase{"only_white_space", "\u00A0 \u3000\u2028", ""},
                      TitleCase{"inner_white_space_stays", "\u3000Kelvanor\u00A0Online\u3000",
                                "Kelvanor\u00A0Online"},
                      // not white space: kept
                      TitleCase{"zero_width_space", "\u200BGame\u200B", "\u200BGame\u200B"},
                      TitleCase{"byte_order_mark", "\uFEFFGame", "\uFEFFGame"},
                      TitleCase{"letters_sharing_a_lead_byte", "\u00C0Game\u00E9",
                                "\u00C0Game\u00E9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowRecall, RaisingBorrowsTheForegroundInputAndGivesItBack) {
  os.windows = {{11, "Game", true, 500, 77}, {40, "Editor", true, 600, 88}};
  os.foreground = 40;
  os.thread_id = 1000;
  bring_hwnd_to_front(os, 11, "Game");
  EXPECT_THAT(os.calls(), ElementsAre("AttachThreadInput(1000, 88, 1)", "ShowWindow(11, 9)",
                                      "SetForegroundWindow(11)", "BringWindowToTop(11)",
                                      "AttachThreadInput(1000, 88, 0)"));
  EXPECT_THAT(os.stdout_lines(),
              ElementsAre("[RESTORE] AttachThreadInput -> True",
                          "[RESTORE] Bring 'Game' hwnd=11 -> SetForegroundWindow=True, "
                          "BringWindowToTop=True"));
}

TEST_F(WindowRecall, AFailedAttachIsNotUndone) {
  os.windows = {{11, "Game", true, 500, 77}, {40, "Editor", true, 600, 88}};
  os.foreground = 40;
  os.attach_ok = false;
  os.failing["SetForegroundWindow"] = {0, ""};
  bring_hwnd_to_front(os, 11);
  const std::vector<std::string> calls = os.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "AttachThreadInput(1000, 88, 0)"), 0);
  EXPECT_THAT(os.stdout_lines(),
              Contains("[RESTORE] Bring '' hwnd=11 -> SetForegroundWindow=False, "
                       "BringWindowToTop=True"));
}

TEST_F(WindowRecall, NoForegroundWindowMeansNoAttachment) {
  os.windows = {{11, "Game", true, 500, 77}};
  bring_hwnd_to_front(os, 11);
  EXPECT_EQ(os.calls().front(), "ShowWindow(11, 9)");
}

TEST_F(WindowRecall, AProcessWhoseOnlyWindowIsAChildsRaisesTheChildsWindow) {
  os.snapshot = {true, {{500, 1}, {501, 500}}};
  os.windows = {{21, "Child window", true, 501, 5}};
  EXPECT_TRUE(bring_process_to_front(os, 500));
  EXPECT_THAT(os.calls(), Contains("SetForegroundWindow(21)"));
}

TEST_F(WindowRecall, NoWindowAfterThreeAttemptsIsFalse) {
  os.snapshot = {true, {{500, 1}}};
  EXPECT_FALSE(bring_process_to_front(os, 500));
  const std::vector<std::string> calls = os.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Sleep(100)"), 3);
  EXPECT_EQ(os.stdout_lines().back(),
            "[RESTORE] Не нашли окно ни у PID 500, ни у его потомков: [500]");
}

}  // namespace
}  // namespace kelvanor
