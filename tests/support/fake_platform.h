// A platform backend for tests: records every call and answers from a script.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelvanor::testing {

struct FakeWindow {
  platform::WindowHandle handle = 0;
  std::string title;
  bool visible = true;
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
  // calls that fail, by name ("SetForegroundWindow", ...), with the error they report
  std::map<std::string, platform::SysError> failing;

  // What happened.
  std::vector<std::string> calls() const;
  std::vector<std::string> stdout_lines() const;
  std::string stdout_text() const;
  void clear_record();

  bool is_user_an_admin() override;
  std::string executable_path() override;
  void shell_execute_runas(const std::string& file, const std::string& parameters) override;
  platform::MutexResult create_named_mutex(const std::string& name) override;
  platform::WindowList enum_windows() override;
  bool is_window_visible(platform::WindowHandle window) override;
  std::string window_text(platform::WindowHandle window) override;
  platform::WindowHandle find_window(const std::string& title) override;
  void show_window(platform::WindowHandle window, platform::ShowCommand command) override;
  platform::Status set_foreground_window(platform::WindowHandle window) override;
  platform::Status bring_window_to_top(platform::WindowHandle window) override;
  platform::Status set_window_pos(platform::WindowHandle window, platform::ZOrder order) override;
  std::string proxy_for(const std::string&) override { return {}; }
  bool write_stdout(std::string_view bytes) override;

 private:
  void record(std::string call);
  platform::Status scripted(const std::string& name, std::string call);
  const FakeWindow* window(platform::WindowHandle handle) const;

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::string stdout_;
};

}  // namespace kelvanor::testing
