// The real backend on other programs' windows and input: window owners, the foreground,
// threads' input, the global hotkey and its message.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/platform.h"
#include "win32_test_support.h"

namespace kelvanor::wintest {
namespace {

platform::Platform& os() { return platform::native_platform(); }

constexpr const char* NO_WINDOW =
    "the helper's window never appeared (Wine needs an X display: run under xvfb-run -a)";

constexpr int HOTKEY_ID = 0x0F11;
constexpr unsigned HOTKEY_MODIFIERS = MOD_NOREPEAT;
constexpr unsigned HOTKEY_KEY = VK_F11;

platform::WindowHandle handle_of(HWND window) {
  return reinterpret_cast<platform::WindowHandle>(window);
}

// The threads of a process, from a Toolhelp snapshot: a witness apart from the window calls.
bool is_thread_of(DWORD thread, DWORD process) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Thread32First(snapshot, &entry); more && !found;
       more = Thread32Next(snapshot, &entry)) {
    found = entry.th32ThreadID == thread && entry.th32OwnerProcessID == process;
  }
  CloseHandle(snapshot);
  return found;
}

DWORD parent_of(DWORD process) {
  const platform::ProcessSnapshot snapshot = os().process_snapshot();
  for (const platform::ProcessEntry& entry : snapshot.processes) {
    if (entry.pid == process) return entry.parent;
  }
  return 0;
}

// --- whose window ---

TEST(WindowOwner, IsTheHelpersProcessAndOneOfItsThreads) {
  ChildProcess helper(window_helper_path(), {"Kelvanor owner " + unique_suffix(), "120"});
  ASSERT_TRUE(helper.started());
  HWND window = nullptr;
  ASSERT_TRUE(wait_until([&] {
    return (window = visible_window_of_process(helper.id())) != nullptr;
  })) << NO_WINDOW;

  const platform::WindowOwner owner = os().window_owner(handle_of(window));

  EXPECT_EQ(owner.pid, helper.id());
  EXPECT_NE(owner.thread, 0u);
  EXPECT_TRUE(is_thread_of(owner.thread, helper.id()));
}

TEST(WindowOwner, OfAGoneWindowIsNobody) {
  HWND window =
      CreateWindowExW(0, L"STATIC", L"gone", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  DestroyWindow(window);

  const platform::WindowOwner owner = os().window_owner(handle_of(window));

  EXPECT_EQ(owner.pid, 0u);
  EXPECT_EQ(owner.thread, 0u);
}

TEST(CurrentThread, IsTheThreadThatOwnsItsWindowsAndDiffersPerThread) {
  HWND window =
      CreateWindowExW(0, L"STATIC", L"mine", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const platform::WindowOwner owner = os().window_owner(handle_of(window));
  DestroyWindow(window);
  platform::ThreadId other = 0;
  std::thread([&] { other = os().current_thread_id(); }).join();

  EXPECT_EQ(os().current_thread_id(), owner.thread);
  EXPECT_EQ(owner.pid, GetCurrentProcessId());
  EXPECT_NE(other, os().current_thread_id());
  EXPECT_TRUE(is_thread_of(os().current_thread_id(), GetCurrentProcessId()));
}

// What the game-window recall does with the game's window thread; Wine grants both.
TEST(AttachThreadInput, ToAnotherProgramsWindowThreadAndBack) {
  ChildProcess helper(window_helper_path(), {"Kelvanor attach " + unique_suffix(), "120"});
  ASSERT_TRUE(helper.started());
  HWND window = nullptr;
  ASSERT_TRUE(wait_until([&] {
    return (window = visible_window_of_process(helper.id())) != nullptr;
  })) << NO_WINDOW;
  const platform::ThreadId theirs = os().window_owner(handle_of(window)).thread;
  const platform::ThreadId ours = os().current_thread_id();

  EXPECT_TRUE(os().attach_thread_input(ours, theirs, true));
  EXPECT_TRUE(os().attach_thread_input(ours, theirs, false));
  EXPECT_FALSE(os().attach_thread_input(ours, ours, true)) << "a thread cannot attach to itself";
}

TEST(ForegroundWindow, IsAWindowOrNone) {
  const platform::WindowHandle foreground = os().foreground_window();
  if (foreground != 0) {
    EXPECT_TRUE(IsWindow(reinterpret_cast<HWND>(foreground)));
  }
}

// The raising of a game's window starts with a client that leaves its window to a
// process of its own; the helper plays that client.
TEST(WindowHelperWithChild, TheChildsWindowBelongsToAChildOfTheHelperAndEndsWithIt) {
  const std::string title = "Kelvanor child window " + unique_suffix();
  HWND window = nullptr;
  DWORD child = 0;
  {
    ChildProcess helper(window_helper_path(), {"-", "120", "child", title});
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(wait_until([&] {
      return (window = FindWindowW(nullptr, to_wide(title).c_str())) != nullptr;
    })) << NO_WINDOW;
    child = os().window_owner(handle_of(window)).pid;

    EXPECT_NE(child, helper.id());
    EXPECT_EQ(parent_of(child), helper.id());
    EXPECT_EQ(visible_window_of_process(helper.id()), nullptr) << "\"-\" opens no window";
  }
  const bool ended = wait_until([&] { return IsWindow(window) == FALSE; });
  if (!ended) {
    // end it anyway, so that no test leaves a process behind
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, child)) {
      TerminateProcess(process, 1);
      CloseHandle(process);
    }
  }
  EXPECT_TRUE(ended) << "the child outlived the helper";
}

// --- the hotkey ---

TEST(Hotkey, TakenByAnotherProcessIsRefusedAndFreeOnceItEnds) {
  ScratchFolder folder(L"Kelvanor hotkey");
  ASSERT_TRUE(folder.created());
  const std::wstring report = folder / L"registered.txt";
  {
    ChildProcess holder(probe_helper_path(),
                        {"hotkey", to_utf8(report), std::to_string(HOTKEY_ID),
                         std::to_string(HOTKEY_MODIFIERS), std::to_string(HOTKEY_KEY), "120"});
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(wait_until([&] { return file_exists(report); })) << "the helper never registered";
    ASSERT_EQ(read_whole_file(report), "1 0") << "the helper could not take the hotkey";

    const platform::CallResult taken =
        os().register_hotkey(HOTKEY_ID, HOTKEY_MODIFIERS, HOTKEY_KEY);

    EXPECT_FALSE(taken.ok);
    EXPECT_EQ(taken.last_error, static_cast<unsigned long>(ERROR_HOTKEY_ALREADY_REGISTERED));
  }

  const platform::CallResult free = os().register_hotkey(HOTKEY_ID, HOTKEY_MODIFIERS, HOTKEY_KEY);
  const platform::CallResult released = os().unregister_hotkey(HOTKEY_ID);

  EXPECT_TRUE(free.ok) << free.last_error;
  EXPECT_EQ(free.last_error, 0u);
  EXPECT_TRUE(released.ok) << released.last_error;
}

struct MessageCase {
  const char* name;
  UINT message;
  WPARAM id;
  bool recognised;
};

class HotkeyMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(HotkeyMessage, IsRecognisedByNumberAndId) {
  MSG message{};
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // gives this thread its queue
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), GetParam().message, GetParam().id, 0));
  ASSERT_TRUE(PeekMessageW(&message, nullptr, GetParam().message, GetParam().message, PM_REMOVE));

  EXPECT_EQ(os().is_hotkey_message(&message, HOTKEY_ID), GetParam().recognised);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, HotkeyMessage,
    ::testing::Values(MessageCase{"ours", WM_HOTKEY, HOTKEY_ID, true},
                      MessageCase{"another_id", WM_HOTKEY, HOTKEY_ID + 1, false},
                      MessageCase{"another_message", WM_APP, HOTKEY_ID, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor::wintest
