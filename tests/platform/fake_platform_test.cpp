// The fake backend that the launcher's tests stand on: what it records and answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"

namespace kelvanor::testing {
namespace {

using platform::RegistryAccess;
using Calls = std::vector<std::string>;

TEST(FakePlatform, StartedChildrenCountUpAndRecordWhatIsAskedOfThem) {
  FakePlatform os;
  const platform::StartedProcess first =
      os.start_process("C:\\Game\\main.exe", "main.exe", "C:\\Game");
  const platform::StartedProcess second =
      os.start_process("C:\\Game\\main.exe", "main.exe", "C:\\Game");
  ASSERT_TRUE(first.status.ok && second.status.ok);
  os.children()[1]->ignores_terminate = true;

  first.process->terminate();
  second.process->terminate();
  const platform::WaitOutcome second_waited = second.process->wait(3000).outcome;
  const bool second_outlived_terminate = second.process->is_running();
  second.process->kill();
  const platform::WaitOutcome second_waited_after_kill = second.process->wait(0).outcome;
  os.children()[0]->wait_fails = true;
  const platform::WaitResult first_failed = first.process->wait(10);

  EXPECT_EQ(first.process->pid(), 4100u);
  EXPECT_EQ(second.process->pid(), 4101u);
  EXPECT_FALSE(first.process->is_running());
  EXPECT_TRUE(second_outlived_terminate);
  EXPECT_EQ(second_waited, platform::WaitOutcome::timed_out);
  EXPECT_EQ(second_waited_after_kill, platform::WaitOutcome::ended);
  EXPECT_EQ(first_failed.outcome, platform::WaitOutcome::failed);
  EXPECT_EQ(first_failed.error.code, 6u);
  EXPECT_FALSE(second.process->is_running());
  EXPECT_EQ(os.calls(), (Calls{"CreateProcessW(C:\\Game\\main.exe, main.exe, C:\\Game)",
                               "CreateProcessW(C:\\Game\\main.exe, main.exe, C:\\Game)",
                               "terminate(4100)", "terminate(4101)", "wait(4101, 3000)",
                               "kill(4101)", "wait(4101, 0)", "wait(4100, 10)"}));
}

TEST(FakePlatform, ScriptedFailuresCarryTheirError) {
  FakePlatform os;
  os.failing["CreateProcessW"] = {2, "The system cannot find the file specified."};
  os.failing["reg"] = {2, "The system cannot find the file specified."};

  const platform::StartedProcess started = os.start_process("C:\\main.exe", "main.exe", "C:\\");
  const platform::Status imported = os.import_registry_file("C:\\Game\\Launcher\\a b.reg");

  EXPECT_FALSE(started.status.ok);
  EXPECT_EQ(started.status.error.code, 2u);
  EXPECT_EQ(started.process, nullptr);
  EXPECT_TRUE(os.children().empty());
  EXPECT_FALSE(imported.ok);
  EXPECT_EQ(os.calls().back(), "reg import C:\\Game\\Launcher\\a b.reg");
}

TEST(FakePlatform, RegistryIsAMapWithNotFoundAndScriptedFailures) {
  FakePlatform os;
  os.registry["Software\\Game"]["Width"] = {false, ""};

  const platform::KeyResult missing = os.open_key("Software\\Other", RegistryAccess::read);
  const platform::KeyResult created = os.create_key("Software\\Game");
  const platform::Status set = os.set_string_value(created.key, "ID", "player1");
  os.failing["RegSetValueExW"] = {5, "Access is denied."};
  const platform::Status refused = os.set_string_value(created.key, "ID", "player2");
  const platform::ValueResult id = os.query_value(created.key, "ID");
  const platform::ValueResult width = os.query_value(created.key, "Width");
  const platform::ValueResult none = os.query_value(created.key, "Height");
  os.close_key(created.key);

  EXPECT_EQ(missing.status.error.code, platform::NOT_FOUND_ERROR);
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(refused.error.code, 5u);
  EXPECT_EQ(id.text, "player1");
  EXPECT_TRUE(id.is_string);
  EXPECT_TRUE(width.status.ok);
  EXPECT_FALSE(width.is_string);
  EXPECT_EQ(none.status.error.code, platform::NOT_FOUND_ERROR);
  EXPECT_EQ(
      os.calls(),
      (Calls{"RegOpenKeyExW(Software\\Other, read)", "RegCreateKeyExW(Software\\Game)",
             "RegSetValueExW(Software\\Game, ID, player1)",
             "RegSetValueExW(Software\\Game, ID, player2)", "RegQueryValueExW(Software\\Game, ID)",
             "RegQueryValueExW(Software\\Game, Width)", "RegQueryValueExW(Software\\Game, Height)",
             "RegCloseKey(Software\\Game)"}));
}

TEST(FakePlatform, HotkeyRegistrationsAndMessages) {
  FakePlatform os;
  EXPECT_TRUE(os.register_hotkey(0x0F11, 0x4000, 0x7A).ok);
  EXPECT_EQ(os.registered_hotkeys(), (std::set<int>{0x0F11}));
  EXPECT_TRUE(os.unregister_hotkey(0x0F11).ok);
  EXPECT_FALSE(os.unregister_hotkey(0x0F11).ok);
  os.hotkey_result = {false, 1409};
  EXPECT_EQ(os.register_hotkey(0x0F11, 0x4000, 0x7A).last_error, 1409u);
  EXPECT_TRUE(os.registered_hotkeys().empty());
  EXPECT_EQ(os.calls().front(), "RegisterHotKey(0xF11, 0x4000, 0x7A)");

  const FakeNativeMessage hotkey{FAKE_WM_HOTKEY, 0x0F11};
  const FakeNativeMessage other_id{FAKE_WM_HOTKEY, 0x0F12};
  const FakeNativeMessage other_message{0x0100, 0x0F11};
  EXPECT_TRUE(os.is_hotkey_message(&hotkey, 0x0F11));
  EXPECT_FALSE(os.is_hotkey_message(&other_id, 0x0F11));
  EXPECT_FALSE(os.is_hotkey_message(&other_message, 0x0F11));
}

TEST(FakePlatform, WindowsTellTheirOwner) {
  FakePlatform os;
  os.windows = {{42, "Drakmar", true, 4100, 77}};

  EXPECT_EQ(os.window_owner(42).pid, 4100u);
  EXPECT_EQ(os.window_owner(42).thread, 77u);
  EXPECT_EQ(os.window_owner(43).thread, 0u);
}

}  // namespace
}  // namespace kelvanor::testing
