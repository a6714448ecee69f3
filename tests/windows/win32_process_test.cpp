// The real backend's processes: start in a folder with a command line, wait, end, the
// Toolhelp snapshot, and the system's reg tool importing a .reg file.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/program_swap.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "win32_test_support.h"

namespace kelvanor::wintest {
namespace {

platform::Platform& os() { return platform::native_platform(); }

constexpr std::uint32_t END_LIMIT_MS = 30000;

// A process started through the backend, ended whatever the test did.
class Started {
 public:
  Started(const std::wstring& program, const std::string& command_line, const std::wstring& folder)
      : result_(os().start_process(to_utf8(program), command_line, to_utf8(folder))) {}
  ~Started() {
    if (result_.process && result_.process->is_running()) {
      result_.process->kill();
      result_.process->wait(END_LIMIT_MS);
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  const platform::Status& status() const { return result_.status; }
  platform::ChildProcess& process() const { return *result_.process; }
  bool has_process() const { return result_.process != nullptr; }

 private:
  platform::StartedProcess result_;
};

// The exit code as another handle sees it: the process object lives while the backend
// keeps its handle, so the number still names it.
DWORD exit_code_by_pid(platform::ProcessId pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return 0xFFFFFFFF;
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

std::string sleeping_probe_line() {
  return platform::join_windows_command_line({to_utf8(probe_helper_path()), "sleep", "120"});
}

// --- a running child ---

struct EndCase {
  const char* name;
  platform::Status (*end)(platform::ChildProcess&);
};

class EndChild : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndChild, WaitPassesTheLimitWhileItRunsAndTheEndIsSeenAfterwards) {
  Started started(probe_helper_path(), sleeping_probe_line(), temp_folder());
  ASSERT_TRUE(started.status().ok) << started.status().error.message;

  EXPECT_TRUE(started.process().is_running());
  EXPECT_EQ(started.process().wait(100).outcome, platform::WaitOutcome::timed_out);
  EXPECT_EQ(started.process().wait(0).outcome, platform::WaitOutcome::timed_out);
  EXPECT_TRUE(started.process().is_running());

  const platform::Status ended = GetParam().end(started.process());
  EXPECT_TRUE(ended.ok) << ended.error.message;
  EXPECT_EQ(started.process().wait(END_LIMIT_MS).outcome, platform::WaitOutcome::ended);
  EXPECT_FALSE(started.process().is_running());
  // an ended process stays ended for every later wait, a zero limit included
  EXPECT_EQ(started.process().wait(END_LIMIT_MS).outcome, platform::WaitOutcome::ended);
  EXPECT_EQ(started.process().wait(0).outcome, platform::WaitOutcome::ended);
  EXPECT_EQ(exit_code_by_pid(started.process().pid()), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, EndChild,
    ::testing::Values(EndCase{"terminate", [](platform::ChildProcess& p) { return p.terminate(); }},
                      EndCase{"kill", [](platform::ChildProcess& p) { return p.kill(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- start ---

struct CommandLineCase {
  const char* name;
  std::string command_line;
};

class StartInFolder : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(StartInFolder, ChildSeesExactlyTheCommandLineAndRunsInTheFolder) {
  ScratchFolder game(L"Kelvanor Spiel ü 龍");
  ASSERT_TRUE(game.created());
  const std::wstring program = game / L"main.exe";
  ASSERT_TRUE(CopyFileW(probe_helper_path().c_str(), program.c_str(), FALSE)) << GetLastError();

  Started started(program, GetParam().command_line, game.path());
  ASSERT_TRUE(started.status().ok) << started.status().error.message;
  started.process().wait(END_LIMIT_MS);

  EXPECT_FALSE(started.process().is_running());
  EXPECT_EQ(read_whole_file(game / L"where.txt"),
            GetParam().command_line + "\n" + to_utf8(game.path()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Win32, StartInFolder,
                         ::testing::Values(CommandLineCase{"program_name_only", "main.exe"},
                                           CommandLineCase{"quoted_arguments",
                                                           platform::join_windows_command_line(
                                                               {"main.exe", "where", "a \"b\" c",
                                                                "Grüße 龍", "tail\\"})}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailingStart {
  const char* name;
  std::wstring program;  // below the scratch folder
  std::wstring folder;   // below the scratch folder; empty for the scratch folder itself
  DWORD error;           // 0: Windows and Wine differ, any code will do
};

class StartFailure : public ::testing::TestWithParam<FailingStart> {};

TEST_P(StartFailure, CarriesTheSystemsCodeAndWords) {
  const FailingStart& c = GetParam();
  ScratchFolder scratch(L"Kelvanor start");
  ASSERT_TRUE(scratch.created());
  ASSERT_TRUE(CreateDirectoryW((scratch / L"folder.exe").c_str(), nullptr));
  ASSERT_TRUE(write_whole_file(scratch / L"text.exe", "just some text\r\n"));
  ASSERT_TRUE(CopyFileW(probe_helper_path().c_str(), (scratch / L"main.exe").c_str(), FALSE));
  SetLastError(ERROR_ACCESS_DENIED);  // a stale error that must not be reported instead

  Started started(scratch / c.program, "main.exe",
                  c.folder.empty() ? scratch.path() : scratch / c.folder);

  EXPECT_FALSE(started.status().ok);
  EXPECT_FALSE(started.has_process());
  if (c.error != 0) {
    EXPECT_EQ(started.status().error.code, c.error);
  } else {
    EXPECT_NE(started.status().error.code, 0u);
  }
  EXPECT_FALSE(started.status().error.message.empty());
  EXPECT_EQ(started.status().error.message.find_last_of("\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, StartFailure,
    ::testing::Values(
        FailingStart{"missing_program", L"nothing.exe", L"", ERROR_FILE_NOT_FOUND},
        FailingStart{"missing_program_folder", L"nowhere\\main.exe", L"", ERROR_PATH_NOT_FOUND},
        // Windows says ERROR_ACCESS_DENIED, Wine ERROR_INVALID_HANDLE
        FailingStart{"folder_as_program", L"folder.exe", L"", 0},
        FailingStart{"text_as_program", L"text.exe", L"", ERROR_BAD_EXE_FORMAT},
        FailingStart{"missing_working_folder", L"main.exe", L"nowhere", ERROR_DIRECTORY}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the snapshot ---

const platform::ProcessEntry* entry_of(const platform::ProcessSnapshot& snapshot,
                                       platform::ProcessId pid) {
  const auto found = std::find_if(snapshot.processes.begin(), snapshot.processes.end(),
                                  [&](const platform::ProcessEntry& e) { return e.pid == pid; });
  return found == snapshot.processes.end() ? nullptr : &*found;
}

TEST(ProcessSnapshot, HoldsThisProcessAndAStartedChildWithThisProcessAsParent) {
  Started started(probe_helper_path(), sleeping_probe_line(), temp_folder());
  ASSERT_TRUE(started.status().ok) << started.status().error.message;

  const platform::ProcessSnapshot snapshot = os().process_snapshot();

  EXPECT_TRUE(snapshot.ok);
  const platform::ProcessEntry* self = entry_of(snapshot, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_NE(self->parent, self->pid);
  const platform::ProcessEntry* child = entry_of(snapshot, started.process().pid());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->parent, GetCurrentProcessId());
}

// --- the reg tool ---

std::string utf16le_with_bom(const std::string& utf8) {
  const std::wstring wide = to_wide(utf8);
  std::string bytes = "\xFF\xFE";
  for (wchar_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  return bytes;
}

struct RegFileCase {
  const char* name;
  std::string value;
  bool unicode;  // "Windows Registry Editor Version 5.00" in UTF-16 LE, else REGEDIT4
};

class ImportRegistryFile : public ::testing::TestWithParam<RegFileCase> {
 protected:
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(key_).c_str()); }

  bool write_reg_file(const std::wstring& path, const RegFileCase& c) const {
    const std::string body =
        "[HKEY_CURRENT_USER\\" + key_ + "]\r\n\"ID\"=\"" + c.value + "\"\r\n\r\n";
    return write_whole_file(
        path, c.unicode ? utf16le_with_bom("Windows Registry Editor Version 5.00\r\n\r\n" + body)
                        : "REGEDIT4\r\n\r\n" + body);
  }

  std::string read_back() const {
    wchar_t data[256] = {};
    DWORD bytes = sizeof data - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, to_wide(key_).c_str(), L"ID", RRF_RT_REG_SZ, nullptr, data,
                     &bytes) != ERROR_SUCCESS) {
      return "(no value)";
    }
    return to_utf8(data);
  }

  const std::string key_ = "Software\\KelvanorTests\\Import " + unique_suffix();
};

TEST_P(ImportRegistryFile, SetsTheValuesOfAFileInAFolderWithBlanks) {
  ScratchFolder folder(L"Kelvanor Launcher Öl");
  ASSERT_TRUE(folder.created());
  const std::wstring file = folder / L"game settings.reg";
  ASSERT_TRUE(write_reg_file(file, GetParam()));

  const platform::Status status = os().import_registry_file(to_utf8(file));

  EXPECT_TRUE(status.ok) << status.error.message;
  EXPECT_EQ(read_back(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Win32, ImportRegistryFile,
                         ::testing::Values(RegFileCase{"regedit4", "player1", false},
                                           RegFileCase{"version5_utf16", "Spieler Ö 龍", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// CreateProcessW looks in the current folder before the system folder for a bare name.
TEST_F(ImportRegistryFile, RunsTheSystemsRegNotOneInTheCurrentFolder) {
  ScratchFolder folder(L"Kelvanor current");
  ASSERT_TRUE(folder.created());
  ASSERT_TRUE(CopyFileW(probe_helper_path().c_str(), (folder / L"reg.exe").c_str(), FALSE));
  const std::wstring file = folder / L"settings.reg";
  ASSERT_TRUE(write_reg_file(file, {"", "player1", false}));
  wchar_t previous[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.path().c_str()));

  const platform::Status status = os().import_registry_file(to_utf8(file));

  SetCurrentDirectoryW(previous);
  EXPECT_TRUE(status.ok) << status.error.message;
  EXPECT_FALSE(file_exists(folder / L"impostor.txt")) << read_whole_file(folder / L"impostor.txt");
  EXPECT_EQ(read_back(), "player1");
}

// reg fails on a missing file; the run itself succeeded, and only that is reported.
TEST_F(ImportRegistryFile, ReportsTheRunNotTheToolsVerdict) {
  const platform::Status status = os().import_registry_file(
      to_utf8(temp_folder() + L"no such file " + to_wide(unique_suffix()) + L".reg"));

  EXPECT_TRUE(status.ok) << status.error.message;
}

// The launcher's own update renames its running file aside, which Windows allows where it
// forbids the removal, and the next start removes it once that program has ended.
TEST(ProgramSwapOnWindows, ARunningProgramsFileMovesAsideAndGoesOnceItEnded) {
  ScratchFolder game(L"Kelvanor swap");
  ASSERT_TRUE(game.created());
  const std::wstring program = game / L"Launcher.exe";
  const std::wstring fresh = game / L"Launcher.exe.new";
  ASSERT_TRUE(CopyFileW(probe_helper_path().c_str(), program.c_str(), FALSE)) << GetLastError();
  ASSERT_TRUE(CopyFileW(probe_helper_path().c_str(), fresh.c_str(), FALSE)) << GetLastError();
  Started running(program, platform::join_windows_command_line({to_utf8(program), "sleep", "120"}),
                  game.path());
  ASSERT_TRUE(running.status().ok) << running.status().error.message;

  const platform::Status swapped = swap_program(to_utf8(program), to_utf8(fresh));

  ASSERT_TRUE(swapped.ok) << swapped.error.message;
  EXPECT_TRUE(running.process().is_running());
  EXPECT_TRUE(file_exists(program));
  EXPECT_TRUE(file_exists(game / L"Launcher.exe.old"));
  EXPECT_FALSE(file_exists(fresh));
  running.process().kill();
  ASSERT_EQ(running.process().wait(END_LIMIT_MS).outcome, platform::WaitOutcome::ended);
  // the system lets go of a program's file a moment after the program ended
  EXPECT_TRUE(wait_until([&] { return remove_old_program(to_utf8(program)).ok; }));
  EXPECT_FALSE(file_exists(game / L"Launcher.exe.old"));
}

}  // namespace
}  // namespace kelvanor::wintest
