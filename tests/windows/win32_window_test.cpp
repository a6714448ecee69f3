// The window services on real windows: another program's window found by title,
// listed as a launcher, and raised; titles in and out of UTF-16.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "platform/platform.h"
#include "win32_test_support.h"

namespace kelvanor::wintest {
namespace {

platform::Platform& os() { return platform::native_platform(); }

constexpr const char* NO_WINDOW =
    "the helper's window never appeared (Wine needs an X display: run under xvfb-run -a)";

platform::WindowHandle handle_of(HWND window) {
  return reinterpret_cast<platform::WindowHandle>(window);
}

// window_helper with one window, ended when the test ends.
class OtherProgramsWindow {
 public:
  explicit OtherProgramsWindow(const std::string& title)
      : helper_(window_helper_path(), {title, "120"}) {
    if (!helper_.started()) return;
    wait_until([&] { return (window_ = visible_window_of_process(helper_.id())) != nullptr; });
  }
  HWND window() const { return window_; }

 private:
  ChildProcess helper_;
  HWND window_ = nullptr;
};

bool is_topmost(HWND window) { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// --- titles ---

struct TitleCase {
  const char* name;
  std::string title;
};

class WindowTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(WindowTitle, FindsTheWindowAndReadsTheTitleBack) {
  const std::string title = GetParam().title + " " + unique_suffix();
  OtherProgramsWindow other(title);
  ASSERT_NE(other.window(), nullptr) << NO_WINDOW;

  EXPECT_EQ(os().find_window(title), handle_of(other.window()));
  EXPECT_EQ(os().window_text(handle_of(other.window())), title);
  EXPECT_TRUE(os().is_window_visible(handle_of(other.window())));
  const platform::WindowList all = os().enum_windows();
  EXPECT_TRUE(all.ok);
  EXPECT_NE(std::find(all.windows.begin(), all.windows.end(), handle_of(other.window())),
            all.windows.end());
}

std::string long_title() {
  std::string title;
  for (int i = 0; i < 60; ++i) title += "Drachenhöhle ";
  return title;
}

INSTANTIATE_TEST_SUITE_P(Win32, WindowTitle,
                         ::testing::Values(TitleCase{"ascii", "Kelvanor Launcher"},
                                           TitleCase{"non_ascii", "Tessarine — Прогон ü 龍 🐉"},
                                           TitleCase{"longer_than_a_small_buffer", long_title()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowTitle, OfNoWindowIsEmptyAndFindsNothing) {
  EXPECT_EQ(os().window_text(0), "");
  EXPECT_EQ(os().find_window("No window has this title " + unique_suffix()), 0u);
}

TEST(EnumWindows, ListsEveryTopLevelWindowTopmostFirst) {
  std::vector<HWND> stacked;  // will be stacked in this order, topmost first
  for (int i = 0; i < 3; ++i) {
    stacked.push_back(CreateWindowExW(0, L"STATIC", L"stacked", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50,
                                      nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(stacked.back(), nullptr);
  }
  for (auto it = stacked.rbegin(); it != stacked.rend(); ++it) {
    ::SetWindowPos(*it, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  const platform::WindowList all = os().enum_windows();
  for (HWND window : stacked) DestroyWindow(window);

  EXPECT_TRUE(all.ok);
  std::vector<std::ptrdiff_t> positions;
  for (HWND window : stacked) {
    const auto found = std::find(all.windows.begin(), all.windows.end(), handle_of(window));
    ASSERT_NE(found, all.windows.end());
    positions.push_back(found - all.windows.begin());
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}

// --- finding a running launcher ---

class LauncherMarker : public ::testing::TestWithParam<std::string> {};

TEST_P(LauncherMarker, WindowHoldingItIsFoundAndRaised) {
  const std::string title = "Realm " + GetParam() + " " + unique_suffix();
  OtherProgramsWindow other(title);
  ASSERT_NE(other.window(), nullptr) << NO_WINDOW;

  const std::vector<WindowMatch> matches = launcher_windows(os());

  const auto ours = std::find_if(matches.begin(), matches.end(), [&](const WindowMatch& m) {
    return m.handle == handle_of(other.window());
  });
  ASSERT_NE(ours, matches.end());
  EXPECT_EQ(ours->title, title);
  // raises whichever launcher window comes first: tests running beside this one may own one
  EXPECT_TRUE(find_existing_launcher(os()));
}

INSTANTIATE_TEST_SUITE_P(Win32, LauncherMarker, ::testing::ValuesIn(LAUNCHER_TITLE_MARKERS),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST(LauncherWindows, LeaveOutHiddenWindows) {
  const std::string title = "Kelvanor Launcher hidden " + unique_suffix();
  HWND hidden = CreateWindowExW(0, L"STATIC", to_wide(title).c_str(), WS_OVERLAPPEDWINDOW, 0, 0,
                                100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hidden, nullptr);
  std::unique_ptr<HWND__, decltype(&DestroyWindow)> destroy(hidden, DestroyWindow);

  EXPECT_EQ(os().find_window(title), handle_of(hidden));
  EXPECT_FALSE(os().is_window_visible(handle_of(hidden)));
  for (const WindowMatch& match : launcher_windows(os()))
    EXPECT_NE(match.handle, handle_of(hidden));
}

// --- raising ---

TEST(ForceToFront, RestoresAMinimisedWindowAndLeavesItNotTopmost) {
  OtherProgramsWindow other("Kelvanor Launcher minimised " + unique_suffix());
  ASSERT_NE(other.window(), nullptr) << NO_WINDOW;
  ShowWindow(other.window(), SW_MINIMIZE);
  ASSERT_TRUE(wait_until([&] { return IsIconic(other.window()) != FALSE; }));

  const platform::Status status =
      force_to_front(os(), handle_of(other.window()), platform::ShowCommand::restore);

  EXPECT_TRUE(status.ok) << status.error.message;
  EXPECT_TRUE(wait_until([&] { return IsIconic(other.window()) == FALSE; }));
  EXPECT_FALSE(is_topmost(other.window()));
}

struct ZOrderCase {
  const char* name;
  platform::ZOrder order;
  bool topmost;
};

class TopmostState : public ::testing::TestWithParam<ZOrderCase> {};

TEST_P(TopmostState, FollowsSetWindowPos) {
  OtherProgramsWindow other("Kelvanor z-order " + unique_suffix());
  ASSERT_NE(other.window(), nullptr) << NO_WINDOW;
  // start from the opposite state, so that a call doing nothing cannot pass
  ::SetWindowPos(other.window(), GetParam().topmost ? HWND_NOTOPMOST : HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE);
  RECT before{};
  GetWindowRect(other.window(), &before);

  const platform::Status status = os().set_window_pos(handle_of(other.window()), GetParam().order);

  EXPECT_TRUE(status.ok) << status.error.message;
  EXPECT_EQ(is_topmost(other.window()), GetParam().topmost);
  RECT after{};
  GetWindowRect(other.window(), &after);
  EXPECT_TRUE(EqualRect(&before, &after)) << "the window moved or changed size";
}

INSTANTIATE_TEST_SUITE_P(Win32, TopmostState,
                         ::testing::Values(ZOrderCase{"topmost", platform::ZOrder::topmost, true},
                                           ZOrderCase{"not_topmost", platform::ZOrder::not_topmost,
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor::wintest
