// The Linux backend's processes: start in a folder, wait, terminate, kill, the
// process table, and the reg tool found on PATH.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "posix_test_support.h"

namespace kelvanor::platform {
namespace {

using posixtest::read_file;
using posixtest::ScopedEnvironment;
using posixtest::TempFolder;
using posixtest::wait_until;
using posixtest::write_file;

Platform& os() { return native_platform(); }

constexpr std::uint32_t END_LIMIT_MS = 20000;

// Ends the child whatever the test did, so that no test leaves a process behind.
class Started {
 public:
  Started(const std::string& program, const std::string& command_line, const std::string& folder)
      : result_(os().start_process(program, command_line, folder)) {}
  ~Started() {
    if (result_.process && result_.process->is_running()) {
      result_.process->kill();
      result_.process->wait(END_LIMIT_MS);
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  const Status& status() const { return result_.status; }
  ChildProcess& process() const { return *result_.process; }
  std::shared_ptr<ChildProcess> release() { return std::move(result_.process); }

 private:
  StartedProcess result_;
};

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// --- start ---

struct StartCase {
  const char* name;
  std::string folder_name;
  std::string command_line;
};

class StartInFolder : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartInFolder, ProgramSeesTheCommandLineAsArgv0AndRunsInTheFolder) {
  const StartCase& c = GetParam();
  TempFolder game(c.folder_name);
  const std::string program = game / "main.exe";
  std::filesystem::copy_file(KELVANOR_POSIX_PROBE, program);

  Started started(program, c.command_line, game.path());
  ASSERT_TRUE(started.status().ok) << started.status().error.message;
  started.process().wait(END_LIMIT_MS);

  EXPECT_FALSE(started.process().is_running());
  EXPECT_EQ(read_file(game / "probe-report.txt"),
            c.command_line + "\n" + std::filesystem::canonical(game.path()).string() + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    PosixPlatform, StartInFolder,
    ::testing::Values(StartCase{"plain", "game", "main.exe"},
                      StartCase{"folder_with_blanks_and_umlaut", "Kelvanor Spiel ü", "main.exe"},
                      // one element: the backend passes the line on, it does not split it
                      StartCase{"line_with_blanks", "game", "main.exe --window \"a b\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The backend ignores SIGPIPE for itself, and the test's descriptor is open without
// O_CLOEXEC: neither may reach the program, as nothing of the launcher reaches a child on
// Windows.
TEST(PosixStartProcess, ProgramGetsNeitherIgnoredSignalsNorOpenDescriptors) {
  TempFolder folder;
  const std::string script = folder / "main.exe";
  write_file(script,
             "#!/bin/sh\nsed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > ignored.txt\n"
             "ls /proc/$$/fd > descriptors.txt\n",
             0755);
  constexpr int LEAKED = 77;
  ASSERT_EQ(dup2(STDERR_FILENO, LEAKED), LEAKED);

  Started started(script, "main.exe", folder.path());
  ASSERT_TRUE(started.status().ok) << started.status().error.message;
  started.process().wait(END_LIMIT_MS);
  close(LEAKED);

  const unsigned long long ignored = std::stoull(read_file(folder / "ignored.txt"), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE is ignored in the program";
  const std::string descriptors = "\n" + read_file(folder / "descriptors.txt");
  EXPECT_EQ(descriptors.find("\n" + std::to_string(LEAKED) + "\n"), std::string::npos);
}

struct FailingStart {
  const char* name;
  void (*prepare)(const TempFolder& folder);  // makes folder/main.exe what the case needs
  const char* folder;                         // below the temporary folder; "" for itself
  int error;
};

class StartFailure : public ::testing::TestWithParam<FailingStart> {};

// A child that could not run must be a failure here, not a started process whose
// exit status says 127.
TEST_P(StartFailure, ReportsTheSystemsWords) {
  const FailingStart& c = GetParam();
  TempFolder folder;
  c.prepare(folder);

  Started started(folder / "main.exe", "main.exe", folder.path() + c.folder);

  EXPECT_FALSE(started.status().ok);
  EXPECT_EQ(started.status().error.code, static_cast<unsigned long>(c.error));
  EXPECT_EQ(started.status().error.message, std::strerror(c.error));
  EXPECT_EQ(started.release(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    PosixPlatform, StartFailure,
    ::testing::Values(
        FailingStart{"folder_named_like_the_program",
                     [](const TempFolder& f) { std::filesystem::create_directory(f / "main.exe"); },
                     "", EACCES},
        FailingStart{
            "text_file_without_execute_permission",
            [](const TempFolder& f) { write_file(f / "main.exe", "#!/bin/sh\nexit 0\n", 0644); },
            "", EACCES},
        FailingStart{"executable_file_that_is_no_program",
                     [](const TempFolder& f) { write_file(f / "main.exe", "just text\n", 0755); },
                     "", ENOEXEC},
        FailingStart{"missing_program", [](const TempFolder&) {}, "", ENOENT},
        FailingStart{"missing_folder",
                     [](const TempFolder& f) {
                       std::filesystem::copy_file(KELVANOR_POSIX_PROBE, f / "main.exe");
                     },
                     "/no such folder", ENOENT}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a running child ---

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0 when there is no such process.
char process_state(ProcessId pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// A script that stays, and says when it is ready for signals.
std::string sleeper(const TempFolder& folder, bool ignores_terminate) {
  const std::string script = folder / "main.exe";
  write_file(script,
             std::string("#!/bin/sh\n") + (ignores_terminate ? "trap '' TERM\n" : "") +
                 ": > ready\nexec sleep 30\n",
             0755);
  return script;
}

// What a wait came to, for each state the child can be in when it is waited for.
struct WaitCase {
  const char* name;
  bool ends;  // the child is ended before the wait
  std::uint32_t limit_ms;
  WaitOutcome outcome;
};

class PosixWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(PosixWait, SaysWhetherTheChildEndedOrTheTimeRanOut) {
  const WaitCase& c = GetParam();
  TempFolder folder;
  Started started(sleeper(folder, false), "main.exe", folder.path());
  ASSERT_TRUE(started.status().ok) << started.status().error.message;
  ASSERT_TRUE(wait_until([&] { return exists(folder / "ready"); }));
  if (c.ends) {
    ASSERT_TRUE(started.process().terminate().ok);
  }

  const WaitResult waited = started.process().wait(c.limit_ms);

  EXPECT_EQ(waited.outcome, c.outcome);
  EXPECT_EQ(started.process().is_running(), c.outcome == WaitOutcome::timed_out);
  // an ended child stays ended for every later wait
  if (c.ends) {
    EXPECT_EQ(started.process().wait(0).outcome, WaitOutcome::ended);
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, PosixWait,
    ::testing::Values(WaitCase{"running_short_limit", false, 50, WaitOutcome::timed_out},
                      WaitCase{"running_zero_limit", false, 0, WaitOutcome::timed_out},
                      WaitCase{"ending_during_the_wait", true, END_LIMIT_MS, WaitOutcome::ended}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PosixChildProcess, WaitPassesTheLimitWhileItRunsAndTerminateEndsIt) {
  TempFolder folder;
  Started started(sleeper(folder, false), "main.exe", folder.path());
  ASSERT_TRUE(started.status().ok) << started.status().error.message;

  EXPECT_TRUE(started.process().is_running());
  EXPECT_EQ(started.process().wait(50).outcome, WaitOutcome::timed_out);
  EXPECT_TRUE(started.process().is_running());

  ASSERT_TRUE(wait_until([&] { return exists(folder / "ready"); }));
  EXPECT_TRUE(started.process().terminate().ok);
  EXPECT_EQ(started.process().wait(END_LIMIT_MS).outcome, WaitOutcome::ended);
  EXPECT_FALSE(started.process().is_running());
}

TEST(PosixChildProcess, KillEndsAChildThatIgnoresTerminate) {
  TempFolder folder;
  Started started(sleeper(folder, true), "main.exe", folder.path());
  ASSERT_TRUE(started.status().ok) << started.status().error.message;
  ASSERT_TRUE(wait_until([&] { return exists(folder / "ready"); }));

  EXPECT_TRUE(started.process().terminate().ok);
  started.process().wait(200);
  EXPECT_TRUE(started.process().is_running()) << "terminate sent more than SIGTERM";

  EXPECT_TRUE(started.process().kill().ok);
  started.process().wait(END_LIMIT_MS);
  EXPECT_FALSE(started.process().is_running());
}

// Once collected, the number may already be another process's.
TEST(PosixChildProcess, EndedChildIsNotRunningAndNeverSignalledAgain) {
  TempFolder folder;
  std::filesystem::copy_file(KELVANOR_POSIX_PROBE, folder / "main.exe");
  Started started(folder / "main.exe", "main.exe", folder.path());
  ASSERT_TRUE(started.status().ok) << started.status().error.message;
  started.process().wait(END_LIMIT_MS);

  EXPECT_FALSE(started.process().is_running());
  EXPECT_FALSE(started.process().is_running());
  EXPECT_EQ(started.process().wait(END_LIMIT_MS).outcome, WaitOutcome::ended);
  for (const Status& status : {started.process().terminate(), started.process().kill()}) {
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.error.code, static_cast<unsigned long>(ESRCH));
  }
  EXPECT_NE(process_state(started.process().pid()), 'Z') << "not collected";
}

TEST(PosixChildProcess, LetGoWhileRunningItLivesOnAndLeavesNoZombie) {
  TempFolder folder;
  Started started(sleeper(folder, false), "main.exe", folder.path());
  ASSERT_TRUE(started.status().ok) << started.status().error.message;
  const ProcessId pid = started.process().pid();
  ASSERT_TRUE(wait_until([&] { return exists(folder / "ready"); }));

  started.release().reset();

  EXPECT_NE(process_state(pid), 'Z');
  EXPECT_NE(process_state(pid), '\0') << "letting go of the child ended it";
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(wait_until([&] { return process_state(pid) == '\0'; })) << "left as a zombie";
}

// --- the process table ---

bool has_entry(const ProcessSnapshot& snapshot, ProcessId pid, ProcessId parent) {
  return std::any_of(snapshot.processes.begin(), snapshot.processes.end(),
                     [&](const ProcessEntry& e) { return e.pid == pid && e.parent == parent; });
}

TEST(PosixProcessSnapshot, HoldsThisProcessAndItsChildWithTheirParents) {
  TempFolder folder;
  Started started(sleeper(folder, false), "main.exe", folder.path());
  ASSERT_TRUE(started.status().ok) << started.status().error.message;

  const ProcessSnapshot snapshot = os().process_snapshot();

  EXPECT_TRUE(snapshot.ok);
  const auto self = static_cast<ProcessId>(getpid());
  EXPECT_TRUE(has_entry(snapshot, self, static_cast<ProcessId>(getppid())));
  EXPECT_TRUE(has_entry(snapshot, started.process().pid(), self));
}

// --- reg from PATH ---

TEST(PosixImportRegistryFile, RunsRegFromPathWithTheArgumentsAsTheyAre) {
  TempFolder tools("bin");
  const std::string record = tools / "argv.txt";
  // a failing exit status, which must not matter
  write_file(tools / "reg", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\nexit 3\n", 0755);
  ScopedEnvironment path("PATH", tools.path());
  const std::string reg_file = "/tmp/Kelvanor settings/it's \"quoted\" $HOME;.reg";

  const Status status = os().import_registry_file(reg_file);

  EXPECT_TRUE(status.ok) << status.error.message;
  EXPECT_EQ(read_file(record), "import\n" + reg_file + "\n");
}

TEST(PosixImportRegistryFile, FailsWithoutRegOnPath) {
  TempFolder empty("bin");
  ScopedEnvironment path("PATH", empty.path());

  const Status status = os().import_registry_file("/tmp/settings.reg");

  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.error.code, static_cast<unsigned long>(ENOENT));
}

}  // namespace
}  // namespace kelvanor::platform
