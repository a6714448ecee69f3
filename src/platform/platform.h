// The Windows services the launcher needs, one small operation each.
// Plain C++ without Qt, so that it builds with MinGW-w64 and runs under Wine.
// Strings are UTF-8 everywhere; the Windows backend converts at its edge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvanor::platform {

// The numeric value of an HWND; 0 is "no window".
using WindowHandle = std::uintptr_t;

// Windows' own numbers. The names differ from <windows.h> on purpose: its macros
// would otherwise rewrite these declarations in the files that include both.
constexpr unsigned long ALREADY_EXISTS_ERROR = 183;  // ERROR_ALREADY_EXISTS

enum class ShowCommand : int {
  show_normal = 1,  // SW_SHOWNORMAL
  restore = 9,      // SW_RESTORE
};

enum class ZOrder {
  topmost,      // HWND_TOPMOST
  not_topmost,  // HWND_NOTOPMOST
};

struct SysError {
  unsigned long code = 0;
  std::string message;
};

// The outcome of one system call: on failure, the system's code and its own words.
struct Status {
  bool ok = true;
  SysError error;

  static Status success() { return {}; }
  static Status failure(unsigned long code, std::string message) {
    return {false, {code, std::move(message)}};
  }
  explicit operator bool() const { return ok; }
};

struct MutexResult {
  bool created = false;            // a handle was obtained; it stays open until exit
  unsigned long last_error = 0;    // GetLastError right after the call
};

struct WindowList {
  bool ok = true;  // what EnumWindows returned
  std::vector<WindowHandle> windows;  // top-level windows in z-order, topmost first
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Elevation.
  virtual bool is_user_an_admin() = 0;
  virtual std::string executable_path() = 0;
  // ShellExecuteW(no owner, "runas", file, parameters, no folder, SW_SHOWNORMAL);
  // the result is deliberately not reported.
  virtual void shell_execute_runas(const std::string& file, const std::string& parameters) = 0;

  // Single instance: creates the named mutex, unowned, and keeps it for the process's life.
  virtual MutexResult create_named_mutex(const std::string& name) = 0;

  // Top-level windows.
  virtual WindowList enum_windows() = 0;
  virtual bool is_window_visible(WindowHandle window) = 0;
  virtual std::string window_text(WindowHandle window) = 0;
  virtual WindowHandle find_window(const std::string& title) = 0;
  virtual void show_window(WindowHandle window, ShowCommand command) = 0;
  virtual Status set_foreground_window(WindowHandle window) = 0;
  virtual Status bring_window_to_top(WindowHandle window) = 0;
  // SetWindowPos with position and size 0 and SWP_NOMOVE | SWP_NOSIZE.
  virtual Status set_window_pos(WindowHandle window, ZOrder order) = 0;

  // The proxy the system names for this address ("host:port", or a URL), or empty
  // when it names none and the HTTPS client may choose by itself.
  virtual std::string proxy_for(const std::string& url) = 0;

  // Standard output: writes the bytes whole; does nothing, and never fails, when the
  // process has no standard output. Returns whether anything was written.
  virtual bool write_stdout(std::string_view bytes) = 0;
};

// The backend of the system the program was built for.
Platform& native_platform();

}  // namespace kelvanor::platform
