// Processes on Linux: posix_spawn, waitpid and signals, and the process table of /proc.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/errno_status.h"
#include "platform/posix/posix_parts.h"

extern char** environ;

namespace kelvanor::platform::posix {

namespace {

// What a started program gets that this process does not pass on by itself.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    // the backend ignores SIGPIPE for itself, and an ignored signal would stay ignored
    // in the program; nor does a thread's blocked signal belong to the program
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // like CreateProcessW without inheritance: descriptors opened without O_CLOEXEC stay here
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int change_folder(const std::string& folder) {
    return posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::vector<char*> argv_of(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

class PosixChildProcess final : public ChildProcess {
 public:
  explicit PosixChildProcess(pid_t pid) : pid_(pid) {}

  // The process is left running; once it ends, a thread of its own collects it, so
  // that it does not linger as a zombie while the launcher lives.
  ~PosixChildProcess() override {
    if (reaped()) return;
    try {
      std::thread([pid = pid_] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
    }
  }

  ProcessId pid() const override { return static_cast<ProcessId>(pid_); }

  bool is_running() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return !reap();
  }

  WaitResult wait(std::uint32_t milliseconds) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reap()) return WaitResult::ended();
      }
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return WaitResult::timed_out();
      std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, POLL));
    }
  }

  Status terminate() override { return send(SIGTERM); }
  Status kill() override { return send(SIGKILL); }

 private:
  static constexpr std::chrono::milliseconds POLL{5};

  bool reaped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reap();
  }

  // Whether the process has ended; collects it when it just has. Once collected, its
  // number may belong to another process, so it is never asked about or signalled again.
  bool reap() {
    if (ended_) return true;
    pid_t got;
    do {
      got = waitpid(pid_, nullptr, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // ECHILD: collected elsewhere (SIGCHLD ignored), so just as gone
    if (got == pid_ || got < 0) ended_ = true;
    return ended_;
  }

  Status send(int signal_number) {
    std::lock_guard<std::mutex> lock(mutex_);
    // an uncollected process keeps its number, so the signal cannot reach another one
    if (reap()) return errno_status(ESRCH);
    if (::kill(pid_, signal_number) != 0) return errno_status(errno);
    return Status::success();
  }

  const pid_t pid_;
  std::mutex mutex_;
  bool ended_ = false;
};

}  // namespace

StartedProcess spawn_in_folder(const std::string& program, const std::string& command_line,
                               const std::string& folder) {
  SpawnSetup setup;
  if (!folder.empty()) {
    if (const int error = setup.change_folder(folder)) return {errno_status(error), nullptr};
  }
  const std::vector<std::string> arguments{command_line};
  std::vector<char*> argv = argv_of(arguments);
  pid_t pid = 0;
  // glibc reports a failed exec or chdir of the child here, not through its exit status
  if (const int error = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                    argv.data(), environ)) {
    return {errno_status(error), nullptr};
  }
  return {Status::success(), std::make_shared<PosixChildProcess>(pid)};
}

Status run_from_path_and_wait(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return errno_status(EINVAL);
  SpawnSetup setup;
  std::vector<char*> argv = argv_of(arguments);
  pid_t pid = 0;
  if (const int error =
          posix_spawnp(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(), environ)) {
    return errno_status(error);
  }
  pid_t got;
  do {
    got = waitpid(pid, nullptr, 0);
  } while (got < 0 && errno == EINTR);
  // ECHILD means it was collected elsewhere: it ran and ended all the same
  return Status::success();
}

ProcessSnapshot read_process_table() {
  ProcessSnapshot snapshot;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return snapshot;
  while (const dirent* entry = readdir(proc.get())) {
    const char* name = entry->d_name;
    if (*name == '\0' || std::strspn(name, "0123456789") != std::strlen(name)) continue;
    const std::string path = std::string("/proc/") + name + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // ended since the folder was read
    char buffer[1024];
    const ssize_t length = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (length <= 0) continue;
    buffer[length] = '\0';
    // the command name is in parentheses and may itself hold ") "
    const char* after_name = std::strrchr(buffer, ')');
    unsigned long pid = 0;
    unsigned long parent = 0;
    if (!after_name || std::sscanf(buffer, "%lu", &pid) != 1 ||
        std::sscanf(after_name + 1, " %*c %lu", &parent) != 1) {
      continue;
    }
    snapshot.processes.push_back({static_cast<ProcessId>(pid), static_cast<ProcessId>(parent)});
  }
  snapshot.ok = true;
  return snapshot;
}

}  // namespace kelvanor::platform::posix
