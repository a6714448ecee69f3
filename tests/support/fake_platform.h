// A platform backend for tests: records every call and answers from a script.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelvanor::testing {

struct FakeWindow {
  platform::WindowHandle handle = 0;
  std::string title;
  bool visible = true;
  platform::ProcessId pid = 0;  // what window_owner reports
  platform::ThreadId thread = 0;
};

// What is_hotkey_message reads from its native message, standing for a Windows MSG.
struct FakeNativeMessage {
  unsigned message = 0;
  std::uintptr_t wparam = 0;
};
constexpr unsigned FAKE_WM_HOTKEY = 0x0312;

struct FakeRegistryValue {
  bool is_string = true;  // false stands for a REG_DWORD or any other type
  std::string text;
};

// The calls, shared with the children so that they can record theirs.
class CallRecord {
 public:
  void add(std::string call);
  std::vector<std::string> all() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A started process; the test sets its state and reads what was asked of it.
class FakeChildProcess final : public platform::ChildProcess {
 public:
  FakeChildProcess(platform::ProcessId pid, std::shared_ptr<CallRecord> record)
      : pid_(pid), record_(std::move(record)) {}

  std::atomic<bool> running{true};
  std::atomic<bool> ignores_terminate{false};  // only kill ends it
  std::atomic<bool> wait_fails{false};         // the wait reports a failure

  platform::ProcessId pid() const override { return pid_; }
  bool is_running() override { return running; }
  // records "wait(PID, MS)"; returns at once: ended when the process no longer runs,
  // else the limit has run out, or the failure when one is scripted
  platform::WaitResult wait(std::uint32_t milliseconds) override;
  platform::Status terminate() override;  // "terminate(PID)"
  platform::Status kill() override;       // "kill(PID)"

 private:
  platform::ProcessId pid_;
  std::shared_ptr<CallRecord> record_;
};

class FakePlatform final : public platform::Platform {
 public:
  // The script.
  bool admin = true;
  std::string exe_path = "C:\\Games\\Kelvanor\\Launcher.exe";
  unsigned long mutex_last_error = 0;
  bool enum_ok = true;
  std::vector<FakeWindow> windows;  // in z-order
  bool has_stdout = true;
  // calls that fail, by name ("SetForegroundWindow", "CreateProcessW", "RegSetValueExW",
  // "reg", ...), with the error they report
  std::map<std::string, platform::SysError> failing;
  platform::ProcessId next_pid = 4100;  // the next started process's, then counting up
  platform::ProcessSnapshot snapshot{true, {}};
  platform::WindowHandle foreground = 0;
  platform::ThreadId thread_id = 1000;
  bool attach_ok = true;
  platform::CallResult hotkey_result{true, 0};  // what RegisterHotKey answers
  // key path -> value name -> value; open_key finds only keys held here
  std::map<std::string, std::map<std::string, FakeRegistryValue>> registry;

  // What happened.
  std::vector<std::string> calls() const;
  std::vector<std::string> stdout_lines() const;
  std::string stdout_text() const;
  void clear_record();
  // every process start_process gave, in order
  std::vector<std::shared_ptr<FakeChildProcess>> children() const;
  // ids registered and not yet unregistered
  std::set<int> registered_hotkeys() const;

  bool is_user_an_admin() override;
  std::string executable_path() override;
  void shell_execute_runas(const std::string& file, const std::string& parameters) override;
  platform::MutexResult create_named_mutex(const std::string& name) override;
  void release_named_mutex(const std::string& name) override;
  platform::WindowList enum_windows() override;
  bool is_window_visible(platform::WindowHandle window) override;
  std::string window_text(platform::WindowHandle window) override;
  platform::WindowHandle find_window(const std::string& title) override;
  void show_window(platform::WindowHandle window, platform::ShowCommand command) override;
  platform::Status set_foreground_window(platform::WindowHandle window) override;
  platform::Status bring_window_to_top(platform::WindowHandle window) override;
  platform::Status set_window_pos(platform::WindowHandle window, platform::ZOrder order) override;

  // "CreateProcessW(PROGRAM, COMMAND LINE, FOLDER)"
  platform::StartedProcess start_process(const std::string& program,
                                         const std::string& command_line,
                                         const std::string& folder) override;
  platform::Status import_registry_file(const std::string& path) override;  // "reg import PATH"
  platform::ProcessSnapshot process_snapshot() override;
  void sleep_ms(std::uint32_t milliseconds) override;  // "Sleep(MS)", returns at once

  // "RegOpenKeyExW(PATH, read|write)", "RegCreateKeyExW(PATH)",
  // "RegSetValueExW(PATH, NAME, VALUE)", "RegQueryValueExW(PATH, NAME)", "RegCloseKey(PATH)"
  platform::KeyResult open_key(const std::string& path, platform::RegistryAccess access) override;
  platform::KeyResult create_key(const std::string& path) override;
  platform::Status set_string_value(platform::RegistryKey key, const std::string& name,
                                    const std::string& value) override;
  platform::ValueResult query_value(platform::RegistryKey key, const std::string& name) override;
  platform::Status close_key(platform::RegistryKey key) override;

  platform::WindowOwner window_owner(platform::WindowHandle window) override;
  platform::WindowHandle foreground_window() override { return foreground; }
  platform::ThreadId current_thread_id() override { return thread_id; }
  // "AttachThreadInput(FROM, TO, 1|0)"
  bool attach_thread_input(platform::ThreadId from, platform::ThreadId to, bool attach) override;

  // "RegisterHotKey(ID, MODIFIERS, KEY)", "UnregisterHotKey(ID)", in hexadecimal (0xF11)
  platform::CallResult register_hotkey(int id, unsigned modifiers, unsigned virtual_key) override;
  platform::CallResult unregister_hotkey(int id) override;
  // the native message is a FakeNativeMessage
  bool is_hotkey_message(const void* native_message, int id) override;

  std::string proxy_for(const std::string&, long) override { return {}; }
  bool write_stdout(std::string_view bytes) override;

 private:
  void record(std::string call);
  platform::Status scripted(const std::string& name, std::string call);
  const FakeWindow* window(platform::WindowHandle handle) const;
  std::optional<std::string> key_path(platform::RegistryKey key) const;  // of an open key

  mutable std::mutex mutex_;
  std::shared_ptr<CallRecord> record_ = std::make_shared<CallRecord>();
  std::string stdout_;
  std::vector<std::shared_ptr<FakeChildProcess>> children_;
  std::set<int> hotkeys_;
  std::map<platform::RegistryKey, std::string> open_keys_;
  platform::RegistryKey next_key_ = 0x100;
};

}  // namespace kelvanor::testing
