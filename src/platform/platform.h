// The Windows services the launcher needs, one small operation each.
// Plain C++ without Qt, so that it builds with MinGW-w64 and runs under Wine.
// Strings are UTF-8 everywhere; the Windows backend converts at its edge.
#pragma once

#include <cstdint>
#include <memory>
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
  bool created = false;          // a handle was obtained; it stays open until exit
  unsigned long last_error = 0;  // GetLastError right after the call
};

// What a wait for a process came to.
enum class WaitOutcome {
  ended,      // the process has ended, before or during the wait
  timed_out,  // the limit passed while it still ran
  failed,     // the process could not be waited for
};

struct WaitResult {
  WaitOutcome outcome = WaitOutcome::failed;
  SysError error;  // the system's code and words when failed

  static WaitResult ended() { return {WaitOutcome::ended, {}}; }
  static WaitResult timed_out() { return {WaitOutcome::timed_out, {}}; }
  static WaitResult failure(SysError error) { return {WaitOutcome::failed, std::move(error)}; }
};

using ProcessId = std::uint32_t;
using ThreadId = std::uint32_t;

// Windows' "not found" (ERROR_FILE_NOT_FOUND), which registry callers tell apart.
constexpr unsigned long NOT_FOUND_ERROR = 2;

// A process this program started. The handle stays valid for the object's life, also
// after the process has ended.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual ProcessId pid() const = 0;
  // False once the process has ended, and when it cannot be asked.
  virtual bool is_running() = 0;
  // Returns when the process has ended or the limit has passed, and says which.
  virtual WaitResult wait(std::uint32_t milliseconds) = 0;
  // Asks the process to end (Windows: TerminateProcess with exit code 1; elsewhere SIGTERM).
  virtual Status terminate() = 0;
  // Ends it at once (Windows: the same as terminate; elsewhere SIGKILL).
  virtual Status kill() = 0;
};

struct StartedProcess {
  Status status;
  std::shared_ptr<ChildProcess> process;  // null on failure
};

struct WindowOwner {
  ProcessId pid = 0;
  ThreadId thread = 0;  // 0 when the window is gone
};

struct ProcessEntry {
  ProcessId pid = 0;
  ProcessId parent = 0;
};

struct ProcessSnapshot {
  bool ok = false;                      // false: the snapshot could not be taken
  std::vector<ProcessEntry> processes;  // in snapshot order
};

// The outcome of a call whose result and last error are both logged.
struct CallResult {
  bool ok = false;
  unsigned long last_error = 0;
};

using RegistryKey = std::uintptr_t;  // an HKEY's value

enum class RegistryAccess { read, write };

struct KeyResult {
  Status status;  // error code NOT_FOUND_ERROR when the key does not exist
  RegistryKey key = 0;
};

struct ValueResult {
  Status status;           // error code NOT_FOUND_ERROR when the value does not exist
  bool is_string = false;  // REG_SZ (or REG_EXPAND_SZ)
  std::string text;        // the string's value, UTF-8, without its terminating zero
};

struct WindowList {
  bool ok = true;                     // what EnumWindows returned
  std::vector<WindowHandle> windows;  // top-level windows in z-order, topmost first
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Elevation.
  virtual bool is_user_an_admin() = 0;
  virtual std::string executable_path() = 0;
  // ShellExecuteW(no owner, "runas", file, parameters, the current folder, SW_SHOWNORMAL):
  // every path of the launcher is relative to that folder, and the elevated process would
  // otherwise start in the system folder. The result is deliberately not reported.
  virtual void shell_execute_runas(const std::string& file, const std::string& parameters) = 0;
  // The process's arguments in UTF-8, its own path first, where the system keeps them
  // whole: main() gets them in the ANSI code page, which loses whatever it cannot
  // represent. Empty where argv is already the whole truth.
  virtual std::vector<std::string> command_line_arguments() { return {}; }

  // Single instance: creates the named mutex, unowned, and keeps it for the process's life.
  virtual MutexResult create_named_mutex(const std::string& name) = 0;
  // Lets go of what create_named_mutex opened for `name`, before the process ends: a
  // program started next may then take it.
  virtual void release_named_mutex(const std::string& name) = 0;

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

  // Processes.
  // Starts `program` (a full path) with the given command line, in `folder`.
  virtual StartedProcess start_process(const std::string& program, const std::string& command_line,
                                       const std::string& folder) = 0;
  // Imports a .reg file with the system's own reg tool ("reg import PATH"), with no
  // shell and no console window, and waits for it without a limit. The tool's exit
  // status is not examined; the status tells only whether it could be run.
  virtual Status import_registry_file(const std::string& path) = 0;
  // Toolhelp snapshot of all processes (pid, parent pid).
  virtual ProcessSnapshot process_snapshot() = 0;
  virtual void sleep_ms(std::uint32_t milliseconds) = 0;

  // The current user's registry (HKEY_CURRENT_USER), for the game client's settings.
  virtual KeyResult open_key(const std::string& path, RegistryAccess access) = 0;
  // Creates the key and any missing parents, or opens it when it exists; for writing.
  virtual KeyResult create_key(const std::string& path) = 0;
  // REG_SZ, the text written with its terminating zero.
  virtual Status set_string_value(RegistryKey key, const std::string& name,
                                  const std::string& value) = 0;
  virtual ValueResult query_value(RegistryKey key, const std::string& name) = 0;
  virtual Status close_key(RegistryKey key) = 0;

  // Windows of other processes, for the game-window recall.
  virtual WindowOwner window_owner(WindowHandle window) = 0;  // GetWindowThreadProcessId
  virtual WindowHandle foreground_window() = 0;               // 0 when there is none
  virtual ThreadId current_thread_id() = 0;
  virtual bool attach_thread_input(ThreadId from, ThreadId to, bool attach) = 0;

  // The global hotkey, owned by the calling thread (no window).
  virtual CallResult register_hotkey(int id, unsigned modifiers, unsigned virtual_key) = 0;
  virtual CallResult unregister_hotkey(int id) = 0;
  // Whether a native message (a Windows MSG) is WM_HOTKEY with this id.
  virtual bool is_hotkey_message(const void* native_message, int id) = 0;

  // The proxy the system names for this address ("host:port", or a URL), or empty
  // when it names none and the HTTPS client may choose by itself. Fetching a proxy
  // script waits no longer than the request's own time limit at each step.
  virtual std::string proxy_for(const std::string& url, long time_limit_seconds) = 0;

  // Standard output: writes the bytes whole; does nothing, and never fails, when the
  // process has no standard output. Returns whether anything was written.
  virtual bool write_stdout(std::string_view bytes) = 0;
};

// The backend of the system the program was built for.
Platform& native_platform();

}  // namespace kelvanor::platform
