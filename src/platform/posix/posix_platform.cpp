// What Linux can honestly do of the Windows services: the launcher develops and
// demonstrates here, so each operation either works or reports plainly that it cannot.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/posix/posix_parts.h"

namespace kelvanor::platform {

namespace {

// Windows' ERROR_NOT_SUPPORTED, as the hotkey calls' last error: this backend has no
// window system behind it, so it has no global hotkey to give.
constexpr unsigned long NOT_SUPPORTED_ERROR = 50;

Status unsupported(const char* what) {
  return Status::failure(0, std::string(what) + " is not available on this system");
}

// The user's runtime folder, where the advisory lock that stands for a named mutex lives.
std::string runtime_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return runtime;
  }
  std::string folder = "/tmp/kelvanor-" + std::to_string(getuid());
  mkdir(folder.c_str(), 0700);
  return folder;
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
    // a reader that went away must cost a lost line, never the process
    signal(SIGPIPE, SIG_IGN);
  }

  bool is_user_an_admin() override { return true; }

  std::string executable_path() override {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  void shell_execute_runas(const std::string&, const std::string&) override {}

  MutexResult create_named_mutex(const std::string& name) override {
    std::string path = runtime_folder() + "/" + name + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {false, static_cast<unsigned long>(errno)};
    // the descriptor stays open until release_named_mutex: the lock lives as long as it
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int error = errno;
    {
      const std::lock_guard<std::mutex> lock(mutexes_lock_);
      mutexes_.emplace_back(name, fd);
    }
    if (!locked) {
      return {true,
              error == EWOULDBLOCK ? ALREADY_EXISTS_ERROR : static_cast<unsigned long>(error)};
    }
    return {true, 0};
  }

  void release_named_mutex(const std::string& name) override {
    const std::lock_guard<std::mutex> lock(mutexes_lock_);
    const auto released = std::remove_if(mutexes_.begin(), mutexes_.end(), [&](const auto& held) {
      if (held.first != name) return false;
      close(held.second);
      return true;
    });
    mutexes_.erase(released, mutexes_.end());
  }

  WindowList enum_windows() override { return {true, {}}; }
  bool is_window_visible(WindowHandle) override { return false; }
  std::string window_text(WindowHandle) override { return {}; }
  WindowHandle find_window(const std::string&) override { return 0; }
  void show_window(WindowHandle, ShowCommand) override {}
  Status set_foreground_window(WindowHandle) override { return unsupported("SetForegroundWindow"); }
  Status bring_window_to_top(WindowHandle) override { return unsupported("BringWindowToTop"); }
  Status set_window_pos(WindowHandle, ZOrder) override { return unsupported("SetWindowPos"); }

  StartedProcess start_process(const std::string& program, const std::string& command_line,
                               const std::string& folder) override {
    return posix::spawn_in_folder(program, command_line, folder);
  }

  // without a reg on PATH this fails, and the launcher goes on without the import
  Status import_registry_file(const std::string& path) override {
    return posix::run_from_path_and_wait({"reg", "import", path});
  }

  ProcessSnapshot process_snapshot() override { return posix::read_process_table(); }

  void sleep_ms(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  KeyResult open_key(const std::string& path, RegistryAccess access) override {
    return registry_.open(path, access);
  }
  KeyResult create_key(const std::string& path) override { return registry_.create(path); }
  Status set_string_value(RegistryKey key, const std::string& name,
                          const std::string& value) override {
    return registry_.set_string(key, name, value);
  }
  ValueResult query_value(RegistryKey key, const std::string& name) override {
    return registry_.query(key, name);
  }
  Status close_key(RegistryKey key) override { return registry_.close(key); }

  // no windows of other programs are known here
  WindowOwner window_owner(WindowHandle) override { return {}; }
  WindowHandle foreground_window() override { return 0; }
  ThreadId current_thread_id() override { return static_cast<ThreadId>(gettid()); }
  bool attach_thread_input(ThreadId, ThreadId, bool) override { return false; }

  CallResult register_hotkey(int, unsigned, unsigned) override {
    return {false, NOT_SUPPORTED_ERROR};
  }
  CallResult unregister_hotkey(int) override { return {false, NOT_SUPPORTED_ERROR}; }
  bool is_hotkey_message(const void*, int) override { return false; }

  // libcurl reads the usual proxy environment by itself
  std::string proxy_for(const std::string&, long) override { return {}; }

  bool write_stdout(std::string_view bytes) override {
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) return false;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = write(STDOUT_FILENO, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  posix::FileRegistry registry_;
  std::mutex mutexes_lock_;
  // every descriptor create_named_mutex opened, by name
  std::vector<std::pair<std::string, int>> mutexes_;
};

}  // namespace

Platform& native_platform() {
  static PosixPlatform platform;
  return platform;
}

void release_free_memory() {
#if defined(__GLIBC__)
  // glibc returns only the free top of each arena by itself
  malloc_trim(0);
#endif
}

}  // namespace kelvanor::platform
