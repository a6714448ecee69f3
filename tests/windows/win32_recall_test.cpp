// The game-window recall on real windows of other processes: the window of the started
// process or of a process below it is restored and raised, a process tree without a
// window gives up after its rounds, and a process's windows are listed hidden ones too.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "game/window_recall.h"
#include "platform/platform.h"
#include "win32_test_support.h"

namespace kelvanor::wintest {
namespace {

using namespace std::chrono_literals;

platform::Platform& os() { return platform::native_platform(); }

constexpr const char* NO_WINDOW =
    "the helper's window never appeared (Wine needs an X display: run under xvfb-run -a)";

platform::WindowHandle handle_of(HWND window) {
  return reinterpret_cast<platform::WindowHandle>(window);
}

DWORD owner_of(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process;
}

HWND wait_for_window(const std::string& title) {
  HWND window = nullptr;
  wait_until([&] { return (window = FindWindowW(nullptr, to_wide(title).c_str())) != nullptr; });
  return window;
}

// The _dbg lines written while it lives. They reach the backend's write_stdout, which
// asks for the standard output handle at every write; gtest keeps the C runtime's own.
class CapturedLog {
 public:
  CapturedLog() : folder_(L"Kelvanor recall log"), path_(folder_ / L"log.txt") {
    if (!folder_.created()) return;
    file_ = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return;
    saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file_);
  }
  ~CapturedLog() { stop(); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  bool capturing() const { return file_ != INVALID_HANDLE_VALUE; }
  // Ends the capture.
  std::string lines() {
    stop();
    return read_whole_file(path_);
  }

 private:
  void stop() {
    if (!capturing()) return;
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

  ScratchFolder folder_;
  std::wstring path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE saved_ = nullptr;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// --- raising ---

struct RaiseCase {
  const char* name;
  bool by_child;  // the window belongs to a child of the started process, which has none
};

class BringProcessToFront : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(BringProcessToFront, RestoresAndRaisesTheMinimisedWindowOfTheTree) {
  const std::string title =
      std::string("Kelvanor recall ") + GetParam().name + " " + unique_suffix();
  const std::vector<std::string> arguments =
      GetParam().by_child ? std::vector<std::string>{"-", "120", "child", title}
                          : std::vector<std::string>{title, "120"};
  ChildProcess helper(window_helper_path(), arguments);
  ASSERT_TRUE(helper.started());
  HWND window = wait_for_window(title);
  ASSERT_NE(window, nullptr) << NO_WINDOW;
  const DWORD owner = owner_of(window);
  ASSERT_EQ(owner != helper.id(), GetParam().by_child);

  const std::set<platform::ProcessId> tree = get_descendant_pids(os(), helper.id());
  EXPECT_EQ(tree.count(helper.id()), 1u);
  EXPECT_EQ(tree.count(owner), 1u) << describe_pids(tree);

  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(wait_until([&] { return IsIconic(window) != FALSE; }, 5s));

  CapturedLog log;
  ASSERT_TRUE(log.capturing());
  const bool raised = bring_process_to_front(os(), helper.id());
  const std::string lines = log.lines();

  EXPECT_TRUE(raised) << lines;
  // Wine grants both calls to another process's window
  EXPECT_NE(lines.find("[RESTORE] Bring '" + title + "' hwnd=" + std::to_string(handle_of(window)) +
                       " -> SetForegroundWindow=True, BringWindowToTop=True\n"),
            std::string::npos)
      << lines;
  EXPECT_TRUE(wait_until([&] { return IsIconic(window) == FALSE; }, 5s));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(wait_until([&] { return GetForegroundWindow() == window; }, 5s));
}

INSTANTIATE_TEST_SUITE_P(Win32, BringProcessToFront,
                         ::testing::Values(RaiseCase{"own_window", false},
                                           RaiseCase{"childs_window", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BringProcessToFront, GivesUpAfterThreeRoundsWhenNoProcessOfTheTreeHasAWindow) {
  ChildProcess sleeper(probe_helper_path(), {"sleep", "120"});
  ASSERT_TRUE(sleeper.started());
  const std::string pid = std::to_string(sleeper.id());

  CapturedLog log;
  ASSERT_TRUE(log.capturing());
  const auto start = std::chrono::steady_clock::now();
  const bool raised = bring_process_to_front(os(), sleeper.id());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string lines = log.lines();

  EXPECT_FALSE(raised) << lines;
  EXPECT_EQ(occurrences(lines, "found 0 window(s) for pid=" + pid + "\n"), 3u) << lines;
  EXPECT_NE(lines.find("[RESTORE] Не нашли окно ни у PID " + pid + ","), std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("[RESTORE] Bring"), std::string::npos) << lines;
  // three pauses of 100 ms, with room for a slow timer
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 20s);
}

// --- listing ---

TEST(EnumTopWindowsForPid, ListsTheShownAndTheHiddenWindowWithTitlesTrimmed) {
  const std::string suffix = unique_suffix();
  const std::string shown = "Kelvanor listed " + suffix;
  const std::string hidden = "Kelvanor listed hidden " + suffix;
  const std::string padded = " \t" + shown + "  ";
  ChildProcess helper(window_helper_path(), {padded, "120", "hidden", hidden});
  ASSERT_TRUE(helper.started());
  HWND shown_window = wait_for_window(padded);
  ASSERT_NE(shown_window, nullptr) << NO_WINDOW;
  HWND hidden_window = wait_for_window(hidden);
  ASSERT_NE(hidden_window, nullptr);
  ASSERT_FALSE(IsWindowVisible(hidden_window));

  const std::vector<WindowEntry> windows = enum_top_windows_for_pid(os(), helper.id());

  const auto listed = [&](HWND window, const std::string& title) {
    return std::find(windows.begin(), windows.end(), WindowEntry{handle_of(window), title}) !=
           windows.end();
  };
  EXPECT_TRUE(listed(shown_window, shown));
  EXPECT_TRUE(listed(hidden_window, hidden));
  for (const WindowEntry& entry : windows) {
    EXPECT_EQ(owner_of(reinterpret_cast<HWND>(entry.first)), helper.id()) << entry.second;
  }
}

}  // namespace
}  // namespace kelvanor::wintest
