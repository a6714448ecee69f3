// The real Windows services. Strings cross this edge as UTF-16; everything above it is UTF-8.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winhttp.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/proxy_list.h"
#include "platform/win32/win32_text.h"

namespace kelvanor::platform {

static_assert(static_cast<int>(ShowCommand::show_normal) == SW_SHOWNORMAL);
static_assert(static_cast<int>(ShowCommand::restore) == SW_RESTORE);
static_assert(ALREADY_EXISTS_ERROR == ERROR_ALREADY_EXISTS);
static_assert(NOT_FOUND_ERROR == ERROR_FILE_NOT_FOUND);
static_assert(sizeof(RegistryKey) >= sizeof(HKEY));
static_assert(sizeof(WindowHandle) >= sizeof(HWND));

namespace {

// Reads the error at once, before anything else can overwrite it.
Status check(BOOL succeeded) {
  if (succeeded) return Status::success();
  const DWORD code = GetLastError();
  return Status::failure(code, system_message(code));
}

// The registry calls return their error instead of setting the last error.
Status registry_status(LSTATUS code) {
  if (code == ERROR_SUCCESS) return Status::success();
  const DWORD error = static_cast<DWORD>(code);
  return Status::failure(error, system_message(error));
}

HWND to_hwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }
HKEY to_hkey(RegistryKey key) { return reinterpret_cast<HKEY>(key); }

std::wstring system_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0) return {};
    // too small a buffer makes the call return the size it needs, zero included
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

class Win32ChildProcess final : public ChildProcess {
 public:
  Win32ChildProcess(HANDLE process, DWORD id) : process_(process), id_(id) {}
  ~Win32ChildProcess() override { CloseHandle(process_); }
  Win32ChildProcess(const Win32ChildProcess&) = delete;
  Win32ChildProcess& operator=(const Win32ChildProcess&) = delete;

  ProcessId pid() const override { return id_; }

  bool is_running() override {
    if (WaitForSingleObject(process_, 0) != WAIT_TIMEOUT) return false;
    DWORD code = 0;
    return GetExitCodeProcess(process_, &code) && code == STILL_ACTIVE;
  }

  WaitResult wait(std::uint32_t milliseconds) override {
    switch (WaitForSingleObject(process_, milliseconds)) {
      case WAIT_OBJECT_0:
        return WaitResult::ended();
      case WAIT_TIMEOUT:
        return WaitResult::timed_out();
      default:
        return WaitResult::failure(check(FALSE).error);
    }
  }

  Status terminate() override {
    SetLastError(0);
    return check(TerminateProcess(process_, 1));
  }

  Status kill() override { return terminate(); }

 private:
  HANDLE process_;  // open for the object's life, so the id is never another process's
  DWORD id_;
};

struct Collected {
  std::vector<WindowHandle> windows;
  bool out_of_memory = false;
};

BOOL CALLBACK collect_window(HWND window, LPARAM target) {
  auto* collected = reinterpret_cast<Collected*>(target);
  // an exception must not unwind through the system's frames
  try {
    collected->windows.push_back(reinterpret_cast<WindowHandle>(window));
  } catch (...) {
    collected->out_of_memory = true;
    return FALSE;
  }
  return TRUE;
}

class Win32Platform final : public Platform {
 public:
  bool is_user_an_admin() override { return IsUserAnAdmin() != FALSE; }

  std::string executable_path() override {
    std::wstring buffer(MAX_PATH, L'\0');
    // long paths exceed MAX_PATH; a full buffer means the name was cut short
    while (buffer.size() <= 65536) {
      const DWORD length =
          GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return {};
      if (length < buffer.size()) {
        buffer.resize(length);
        return narrow(buffer);
      }
      buffer.resize(buffer.size() * 2);
    }
    return {};
  }

  void shell_execute_runas(const std::string& file, const std::string& parameters) override {
    const std::wstring wide_file = widen(file);
    const std::wstring wide_parameters = widen(parameters);
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    folder.resize(length < folder.size() ? length : 0);
    ShellExecuteW(nullptr, L"runas", wide_file.c_str(), wide_parameters.c_str(),
                  folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL);
  }

  std::vector<std::string> command_line_arguments() override {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
    LocalFree(wide);
    return arguments;
  }

  MutexResult create_named_mutex(const std::string& name) override {
    const std::wstring wide_name = widen(name);
    SetLastError(0);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide_name.c_str());
    const DWORD error = GetLastError();
    // closed only by release_named_mutex: the open handle is what tells a second launcher
    // that this one runs
    if (mutex) {
      const std::lock_guard<std::mutex> lock(mutexes_lock_);
      mutexes_.emplace_back(name, mutex);
    }
    return {mutex != nullptr, error};
  }

  void release_named_mutex(const std::string& name) override {
    const std::lock_guard<std::mutex> lock(mutexes_lock_);
    const auto released = std::remove_if(mutexes_.begin(), mutexes_.end(), [&](const auto& held) {
      if (held.first != name) return false;
      CloseHandle(held.second);
      return true;
    });
    mutexes_.erase(released, mutexes_.end());
  }

  WindowList enum_windows() override {
    Collected collected;
    const BOOL finished = EnumWindows(collect_window, reinterpret_cast<LPARAM>(&collected));
    return {finished != FALSE && !collected.out_of_memory, std::move(collected.windows)};
  }

  bool is_window_visible(WindowHandle window) override {
    return IsWindowVisible(to_hwnd(window)) != FALSE;
  }

  std::string window_text(WindowHandle window) override {
    const int length = GetWindowTextLengthW(to_hwnd(window));
    if (length <= 0) return {};
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(to_hwnd(window), buffer.data(), length + 1);
    buffer.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return narrow(buffer);
  }

  WindowHandle find_window(const std::string& title) override {
    const std::wstring wide_title = widen(title);
    return reinterpret_cast<WindowHandle>(FindWindowW(nullptr, wide_title.c_str()));
  }

  void show_window(WindowHandle window, ShowCommand command) override {
    ShowWindow(to_hwnd(window), static_cast<int>(command));
  }

  // The last error is cleared first: these calls may fail without setting one, and a
  // stale code from an earlier call would then be reported as theirs.
  Status set_foreground_window(WindowHandle window) override {
    SetLastError(0);
    return check(SetForegroundWindow(to_hwnd(window)));
  }

  Status bring_window_to_top(WindowHandle window) override {
    SetLastError(0);
    return check(BringWindowToTop(to_hwnd(window)));
  }

  Status set_window_pos(WindowHandle window, ZOrder order) override {
    HWND after = order == ZOrder::topmost ? HWND_TOPMOST : HWND_NOTOPMOST;
    SetLastError(0);
    return check(SetWindowPos(to_hwnd(window), after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  }

  StartedProcess start_process(const std::string& program, const std::string& command_line,
                               const std::string& folder) override {
    const std::wstring wide_program = widen(program);
    // CreateProcessW may write into the command line, so it gets a copy of its own
    std::wstring wide_command_line = widen(command_line);
    wide_command_line.push_back(L'\0');
    const std::wstring wide_folder = widen(folder);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    SetLastError(0);
    if (!CreateProcessW(wide_program.c_str(), wide_command_line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, wide_folder.empty() ? nullptr : wide_folder.c_str(), &startup,
                        &info)) {
      return {check(FALSE), nullptr};
    }
    CloseHandle(info.hThread);
    try {
      return {Status::success(),
              std::make_shared<Win32ChildProcess>(info.hProcess, info.dwProcessId)};
    } catch (...) {
      CloseHandle(info.hProcess);
      throw;
    }
  }

  Status import_registry_file(const std::string& path) override {
    // by its full path: a reg.exe beside the launcher or in the current folder would
    // otherwise be found first
    const std::wstring folder = system_folder();
    if (folder.empty()) return check(FALSE);
    const std::wstring program = folder + L"\\reg.exe";
    std::wstring command_line = widen(join_windows_command_line({narrow(program), "import", path}));
    command_line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    SetLastError(0);
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
      return check(FALSE);
    }
    CloseHandle(info.hThread);
    const DWORD waited = WaitForSingleObject(info.hProcess, INFINITE);
    const Status status = waited == WAIT_FAILED ? check(FALSE) : Status::success();
    CloseHandle(info.hProcess);
    return status;
  }

  ProcessSnapshot process_snapshot() override {
    ProcessSnapshot snapshot;
    HANDLE handle = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (handle == INVALID_HANDLE_VALUE) return snapshot;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    try {
      for (BOOL more = Process32FirstW(handle, &entry); more;
           more = Process32NextW(handle, &entry)) {
        snapshot.processes.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
      }
      snapshot.ok = true;
    } catch (...) {
      CloseHandle(handle);
      throw;
    }
    CloseHandle(handle);
    return snapshot;
  }

  void sleep_ms(std::uint32_t milliseconds) override { Sleep(milliseconds); }

  KeyResult open_key(const std::string& path, RegistryAccess access) override {
    HKEY key = nullptr;
    const LSTATUS code = RegOpenKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0,
                                       access == RegistryAccess::read ? KEY_READ : KEY_WRITE, &key);
    return {registry_status(code), code == ERROR_SUCCESS ? reinterpret_cast<RegistryKey>(key) : 0};
  }

  KeyResult create_key(const std::string& path) override {
    HKEY key = nullptr;
    const LSTATUS code =
        RegCreateKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr);
    return {registry_status(code), code == ERROR_SUCCESS ? reinterpret_cast<RegistryKey>(key) : 0};
  }

  Status set_string_value(RegistryKey key, const std::string& name,
                          const std::string& value) override {
    const std::wstring data = widen(value);
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return registry_status(RegSetValueExW(to_hkey(key), widen(name).c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()), bytes));
  }

  ValueResult query_value(RegistryKey key, const std::string& name) override {
    const std::wstring wide_name = widen(name);
    DWORD type = 0;
    DWORD bytes = 0;
    LSTATUS code =
        RegQueryValueExW(to_hkey(key), wide_name.c_str(), nullptr, &type, nullptr, &bytes);
    if (code != ERROR_SUCCESS) return {registry_status(code), false, {}};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {Status::success(), false, {}};
    std::wstring data;
    // the value may grow between the two calls
    do {
      data.assign(bytes / sizeof(wchar_t) + 1, L'\0');
      bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      code = RegQueryValueExW(to_hkey(key), wide_name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &bytes);
    } while (code == ERROR_MORE_DATA);
    if (code != ERROR_SUCCESS) return {registry_status(code), false, {}};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {Status::success(), false, {}};
    data.resize(bytes / sizeof(wchar_t));
    // the stored zero is optional, and some writers store more than one
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return {Status::success(), true, narrow(data)};
  }

  Status close_key(RegistryKey key) override { return registry_status(RegCloseKey(to_hkey(key))); }

  WindowOwner window_owner(WindowHandle window) override {
    DWORD pid = 0;
    const DWORD thread = GetWindowThreadProcessId(to_hwnd(window), &pid);
    if (thread == 0) return {};
    return {pid, thread};
  }

  WindowHandle foreground_window() override {
    return reinterpret_cast<WindowHandle>(GetForegroundWindow());
  }

  ThreadId current_thread_id() override { return GetCurrentThreadId(); }

  bool attach_thread_input(ThreadId from, ThreadId to, bool attach) override {
    return AttachThreadInput(from, to, attach ? TRUE : FALSE) != FALSE;
  }

  CallResult register_hotkey(int id, unsigned modifiers, unsigned virtual_key) override {
    SetLastError(0);
    const BOOL registered = RegisterHotKey(nullptr, id, modifiers, virtual_key);
    const DWORD error = GetLastError();
    return {registered != FALSE, error};
  }

  CallResult unregister_hotkey(int id) override {
    SetLastError(0);
    const BOOL unregistered = UnregisterHotKey(nullptr, id);
    const DWORD error = GetLastError();
    return {unregistered != FALSE, error};
  }

  bool is_hotkey_message(const void* native_message, int id) override {
    const auto* message = static_cast<const MSG*>(native_message);
    return message && message->message == WM_HOTKEY && message->wParam == static_cast<WPARAM>(id);
  }

  std::string proxy_for(const std::string& url, long time_limit_seconds) override {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
    std::string list = config.lpszProxy ? narrow(config.lpszProxy) : std::string();
    std::string bypass = config.lpszProxyBypass ? narrow(config.lpszProxyBypass) : std::string();
    // only an explicit configuration script is asked; automatic discovery can stall a
    // request for seconds, and the window waits on these requests
    if (config.lpszAutoConfigUrl) {
      if (HINTERNET session = WinHttpOpen(L"Kelvanor Launcher", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
        // WinHTTP's defaults wait without end for the name and up to a minute for the
        // connection; the script is fetched within the request's own limit instead
        const int limit_ms = static_cast<int>(std::clamp(time_limit_seconds, 1L, 600L) * 1000);
        WinHttpSetTimeouts(session, limit_ms, limit_ms, limit_ms, limit_ms);
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO info{};
        if (WinHttpGetProxyForUrl(session, widen(url).c_str(), &options, &info)) {
          list = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy
                     ? narrow(info.lpszProxy)
                     : std::string();
          bypass = info.lpszProxyBypass ? narrow(info.lpszProxyBypass) : std::string();
          if (info.lpszProxy) GlobalFree(info.lpszProxy);
          if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
        }
        WinHttpCloseHandle(session);
      }
    }
    for (LPWSTR text : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl}) {
      if (text) GlobalFree(text);
    }
    return choose_proxy(url, list, bypass);
  }

  bool write_stdout(std::string_view bytes) override {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return false;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(output, data, chunk, &written, nullptr) || written == 0) return false;
      data += written;
      left -= written;
    }
    return true;
  }

 private:
  std::mutex mutexes_lock_;
  // every handle create_named_mutex opened, by name
  std::vector<std::pair<std::string, HANDLE>> mutexes_;
};

}  // namespace

Platform& native_platform() {
  static Win32Platform platform;
  return platform;
}

void release_free_memory() {
  // the heap decommits what it can of its free blocks
  HeapCompact(GetProcessHeap(), 0);
}

}  // namespace kelvanor::platform
