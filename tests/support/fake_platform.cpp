#include "fake_platform.h"

#include <sstream>

namespace kelvanor::testing {

using platform::Status;
using platform::WaitResult;
using platform::WindowHandle;

namespace {
// ERROR_FILE_NOT_FOUND's words, as Windows reports a missing key or value
const char* const NOT_FOUND_TEXT = "The system cannot find the file specified.";
constexpr unsigned long INVALID_HANDLE_ERROR = 6;
constexpr unsigned long HOTKEY_NOT_REGISTERED_ERROR = 1419;

// as the numbers are written in the code: 0xF11, 0x4000, 0x7A
std::string hex(unsigned number) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << number;
  return text.str();
}
}  // namespace

void CallRecord::add(std::string call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> CallRecord::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void CallRecord::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

WaitResult FakeChildProcess::wait(std::uint32_t milliseconds) {
  record_->add("wait(" + std::to_string(pid_) + ", " + std::to_string(milliseconds) + ")");
  if (wait_fails) return WaitResult::failure({6, "The handle is invalid."});
  return running ? WaitResult::timed_out() : WaitResult::ended();
}

Status FakeChildProcess::terminate() {
  record_->add("terminate(" + std::to_string(pid_) + ")");
  if (!ignores_terminate) running = false;
  return Status::success();
}

Status FakeChildProcess::kill() {
  record_->add("kill(" + std::to_string(pid_) + ")");
  running = false;
  return Status::success();
}

std::vector<std::string> FakePlatform::calls() const { return record_->all(); }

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
  record_->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  stdout_.clear();
}

std::vector<std::shared_ptr<FakeChildProcess>> FakePlatform::children() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return children_;
}

std::set<int> FakePlatform::registered_hotkeys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hotkeys_;
}

void FakePlatform::record(std::string call) { record_->add(std::move(call)); }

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

void FakePlatform::release_named_mutex(const std::string& name) {
  record("ReleaseMutex(" + name + ")");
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
  record("ShowWindow(" + std::to_string(handle) + ", " + std::to_string(static_cast<int>(command)) +
         ")");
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

platform::StartedProcess FakePlatform::start_process(const std::string& program,
                                                     const std::string& command_line,
                                                     const std::string& folder) {
  Status status = scripted("CreateProcessW",
                           "CreateProcessW(" + program + ", " + command_line + ", " + folder + ")");
  if (!status) return {status, nullptr};
  std::lock_guard<std::mutex> lock(mutex_);
  children_.push_back(std::make_shared<FakeChildProcess>(next_pid++, record_));
  return {status, children_.back()};
}

Status FakePlatform::import_registry_file(const std::string& path) {
  return scripted("reg", "reg import " + path);
}

platform::ProcessSnapshot FakePlatform::process_snapshot() {
  record("CreateToolhelp32Snapshot");
  return snapshot;
}

void FakePlatform::sleep_ms(std::uint32_t milliseconds) {
  record("Sleep(" + std::to_string(milliseconds) + ")");
}

std::optional<std::string> FakePlatform::key_path(platform::RegistryKey key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = open_keys_.find(key);
  if (it == open_keys_.end()) return std::nullopt;
  return it->second;
}

platform::KeyResult FakePlatform::open_key(const std::string& path,
                                           platform::RegistryAccess access) {
  const char* how = access == platform::RegistryAccess::read ? "read" : "write";
  Status status = scripted("RegOpenKeyExW", "RegOpenKeyExW(" + path + ", " + how + ")");
  if (!status) return {status, 0};
  if (registry.count(path) == 0)
    return {Status::failure(platform::NOT_FOUND_ERROR, NOT_FOUND_TEXT), 0};
  std::lock_guard<std::mutex> lock(mutex_);
  open_keys_[next_key_] = path;
  return {status, next_key_++};
}

platform::KeyResult FakePlatform::create_key(const std::string& path) {
  Status status = scripted("RegCreateKeyExW", "RegCreateKeyExW(" + path + ")");
  if (!status) return {status, 0};
  registry[path];
  std::lock_guard<std::mutex> lock(mutex_);
  open_keys_[next_key_] = path;
  return {status, next_key_++};
}

Status FakePlatform::set_string_value(platform::RegistryKey key, const std::string& name,
                                      const std::string& value) {
  const std::optional<std::string> path = key_path(key);
  Status status = scripted("RegSetValueExW", "RegSetValueExW(" + (path ? *path : "?") + ", " +
                                                 name + ", " + value + ")");
  if (!status) return status;
  if (!path) return Status::failure(INVALID_HANDLE_ERROR, "The handle is invalid.");
  registry[*path][name] = {true, value};
  return status;
}

platform::ValueResult FakePlatform::query_value(platform::RegistryKey key,
                                                const std::string& name) {
  const std::optional<std::string> path = key_path(key);
  Status status =
      scripted("RegQueryValueExW", "RegQueryValueExW(" + (path ? *path : "?") + ", " + name + ")");
  if (!status) return {status, false, {}};
  if (!path) return {Status::failure(INVALID_HANDLE_ERROR, "The handle is invalid."), false, {}};
  const platform::ValueResult missing{
      Status::failure(platform::NOT_FOUND_ERROR, NOT_FOUND_TEXT), false, {}};
  const auto values = registry.find(*path);
  if (values == registry.end()) return missing;
  const auto found = values->second.find(name);
  if (found == values->second.end()) return missing;
  return {status, found->second.is_string, found->second.is_string ? found->second.text : ""};
}

Status FakePlatform::close_key(platform::RegistryKey key) {
  const std::optional<std::string> path = key_path(key);
  Status status = scripted("RegCloseKey", "RegCloseKey(" + (path ? *path : "?") + ")");
  if (!path) return Status::failure(INVALID_HANDLE_ERROR, "The handle is invalid.");
  std::lock_guard<std::mutex> lock(mutex_);
  open_keys_.erase(key);
  return status;
}

platform::WindowOwner FakePlatform::window_owner(WindowHandle handle) {
  const FakeWindow* w = window(handle);
  return w ? platform::WindowOwner{w->pid, w->thread} : platform::WindowOwner{};
}

bool FakePlatform::attach_thread_input(platform::ThreadId from, platform::ThreadId to,
                                       bool attach) {
  record("AttachThreadInput(" + std::to_string(from) + ", " + std::to_string(to) + ", " +
         (attach ? "1" : "0") + ")");
  return attach_ok;
}

platform::CallResult FakePlatform::register_hotkey(int id, unsigned modifiers,
                                                   unsigned virtual_key) {
  record("RegisterHotKey(" + hex(static_cast<unsigned>(id)) + ", " + hex(modifiers) + ", " +
         hex(virtual_key) + ")");
  if (hotkey_result.ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    hotkeys_.insert(id);
  }
  return hotkey_result;
}

platform::CallResult FakePlatform::unregister_hotkey(int id) {
  record("UnregisterHotKey(" + hex(static_cast<unsigned>(id)) + ")");
  std::lock_guard<std::mutex> lock(mutex_);
  if (hotkeys_.erase(id) == 0) return {false, HOTKEY_NOT_REGISTERED_ERROR};
  return {true, 0};
}

bool FakePlatform::is_hotkey_message(const void* native_message, int id) {
  const auto* message = static_cast<const FakeNativeMessage*>(native_message);
  return message && message->message == FAKE_WM_HOTKEY &&
         message->wparam == static_cast<std::uintptr_t>(id);
}

bool FakePlatform::write_stdout(std::string_view bytes) {
  if (!has_stdout) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  stdout_.append(bytes);
  return true;
}

}  // namespace kelvanor::testing
