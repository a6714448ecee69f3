#include "fake_platform.h"

#include <sstream>

namespace kelvanor::testing {

using platform::Status;
using platform::WindowHandle;

std::vector<std::string> FakePlatform::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::string FakePlatform::stdout_text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stdout_;
}

std::vector<std::string> FakePlatform::stdout_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(stdout_text());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void FakePlatform::clear_record() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  stdout_.clear();
}

void FakePlatform::record(std::string call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

Status FakePlatform::scripted(const std::string& name, std::string call) {
  record(std::move(call));
  auto it = failing.find(name);
  if (it == failing.end()) return Status::success();
  return Status::failure(it->second.code, it->second.message);
}

const FakeWindow* FakePlatform::window(WindowHandle handle) const {
  for (const auto& w : windows) {
    if (w.handle == handle) return &w;
  }
  return nullptr;
}

bool FakePlatform::is_user_an_admin() {
  record("IsUserAnAdmin");
  return admin;
}

std::string FakePlatform::executable_path() { return exe_path; }

void FakePlatform::shell_execute_runas(const std::string& file, const std::string& parameters) {
  record("ShellExecuteW(runas, " + file + ", " + parameters + ", 1)");
}

platform::MutexResult FakePlatform::create_named_mutex(const std::string& name) {
  record("CreateMutex(" + name + ")");
  return {true, mutex_last_error};
}

platform::WindowList FakePlatform::enum_windows() {
  record("EnumWindows");
  platform::WindowList list{enum_ok, {}};
  for (const auto& w : windows) list.windows.push_back(w.handle);
  return list;
}

bool FakePlatform::is_window_visible(WindowHandle handle) {
  const FakeWindow* w = window(handle);
  return w && w->visible;
}

std::string FakePlatform::window_text(WindowHandle handle) {
  const FakeWindow* w = window(handle);
  return w ? w->title : std::string();
}

WindowHandle FakePlatform::find_window(const std::string& title) {
  record("FindWindow(" + title + ")");
  for (const auto& w : windows) {
    if (w.title == title) return w.handle;
  }
  return 0;
}

void FakePlatform::show_window(WindowHandle handle, platform::ShowCommand command) {
  record("ShowWindow(" + std::to_string(handle) + ", " +
         std::to_string(static_cast<int>(command)) + ")");
}

Status FakePlatform::set_foreground_window(WindowHandle handle) {
  return scripted("SetForegroundWindow", "SetForegroundWindow(" + std::to_string(handle) + ")");
}

Status FakePlatform::bring_window_to_top(WindowHandle handle) {
  return scripted("BringWindowToTop", "BringWindowToTop(" + std::to_string(handle) + ")");
}

Status FakePlatform::set_window_pos(WindowHandle handle, platform::ZOrder order) {
  const char* where = order == platform::ZOrder::topmost ? "HWND_TOPMOST" : "HWND_NOTOPMOST";
  return scripted(std::string("SetWindowPos(") + where + ")",
                  "SetWindowPos(" + std::to_string(handle) + ", " + where + ")");
}

bool FakePlatform::write_stdout(std::string_view bytes) {
  if (!has_stdout) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  stdout_.append(bytes);
  return true;
}

}  // namespace kelvanor::testing
