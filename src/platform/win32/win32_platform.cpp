// The real Windows services. Strings cross this edge as UTF-16; everything above it is UTF-8.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winhttp.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/proxy_list.h"

namespace kelvanor::platform {

static_assert(static_cast<int>(ShowCommand::show_normal) == SW_SHOWNORMAL);
static_assert(static_cast<int>(ShowCommand::restore) == SW_RESTORE);
static_assert(ALREADY_EXISTS_ERROR == ERROR_ALREADY_EXISTS);

namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::string system_message(DWORD code) {
  if (code == 0) return "the call returned 0 and set no error code";
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "the system has no message for this code";
  std::string message = narrow(std::wstring_view(buffer, length));
  LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message;
}

// Reads the error at once, before anything else can overwrite it.
Status check(BOOL succeeded) {
  if (succeeded) return Status::success();
  const DWORD code = GetLastError();
  return Status::failure(code, system_message(code));
}

HWND to_hwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }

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
    ShellExecuteW(nullptr, L"runas", wide_file.c_str(), wide_parameters.c_str(), nullptr,
                  SW_SHOWNORMAL);
  }

  MutexResult create_named_mutex(const std::string& name) override {
    const std::wstring wide_name = widen(name);
    SetLastError(0);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide_name.c_str());
    const DWORD error = GetLastError();
    // never closed: the open handle is what tells a second launcher that this one runs
    return {mutex != nullptr, error};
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

  std::string proxy_for(const std::string& url) override {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
    std::string list = config.lpszProxy ? narrow(config.lpszProxy) : std::string();
    std::string bypass = config.lpszProxyBypass ? narrow(config.lpszProxyBypass) : std::string();
    // only an explicit configuration script is asked; automatic discovery can stall a
    // request for seconds, and the window waits on these requests
    if (config.lpszAutoConfigUrl) {
      if (HINTERNET session = WinHttpOpen(L"Kelvanor Launcher", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)) {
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
};

}  // namespace

Platform& native_platform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace kelvanor::platform
