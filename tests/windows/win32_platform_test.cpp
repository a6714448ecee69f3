// The real backend's process-level services: the named mutex seen from another
// process, standard output, the program's own path, elevation and error reports.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "win32_test_support.h"

namespace kelvanor::wintest {
namespace {

using Output = ChildProcess::Output;

platform::Platform& os() { return platform::native_platform(); }

// --- the single-instance mutex ---

TEST(NamedMutex, NewNameIsCreatedWithoutErrorAndKnownOnTheSecondCall) {
  const std::string name = "KelvanorLaneMutex-" + unique_suffix();

  const platform::MutexResult first = os().create_named_mutex(name);
  const platform::MutexResult second = os().create_named_mutex(name);

  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.last_error, 0u);
  EXPECT_TRUE(second.created);
  EXPECT_EQ(second.last_error, platform::ALREADY_EXISTS_ERROR);
}

struct SecondProcessCase {
  const char* name;
  bool held_here;
  std::string mutex_name;
  DWORD seen_by_second_process;
};

class MutexFromSecondProcess : public ::testing::TestWithParam<SecondProcessCase> {};

// The handle of the first creation must stay open after the call returns, or the
// second launcher would never learn that the first one runs.
TEST_P(MutexFromSecondProcess, ReportsWhetherItAlreadyExisted) {
  const SecondProcessCase& c = GetParam();
  if (c.held_here) {
    ASSERT_TRUE(os().create_named_mutex(c.mutex_name).created);
  }

  ChildProcess probe(probe_helper_path(), {"mutex", c.mutex_name});
  ASSERT_TRUE(probe.started());

  EXPECT_EQ(probe.wait_for_exit(), c.seen_by_second_process);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, MutexFromSecondProcess,
    ::testing::Values(SecondProcessCase{"held_launcher_name", true, INSTANCE_MUTEX_NAME,
                                        platform::ALREADY_EXISTS_ERROR},
                      SecondProcessCase{"name_nobody_holds", false,
                                        "KelvanorLaneFree-" + unique_suffix(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The successor a launcher starts after its own update must find the guard free.
TEST(NamedMutex, AfterTheReleaseASecondProcessCreatesItAnew) {
  const std::string name = "KelvanorLaneHandover-" + unique_suffix();
  ASSERT_TRUE(os().create_named_mutex(name).created);
  ASSERT_TRUE(os().create_named_mutex(name).created);
  os().release_named_mutex(name);

  ChildProcess probe(probe_helper_path(), {"mutex", name});
  ASSERT_TRUE(probe.started());

  EXPECT_EQ(probe.wait_for_exit(), 0u);
}

// --- standard output ---

struct StdoutCase {
  const char* name;
  Output output;
  const char* handle_mode;  // see probe_helper
  unsigned repeat;
  std::string piece;
  bool written;
  bool reaches_pipe;  // the text once, whole
};

class WriteStdout : public ::testing::TestWithParam<StdoutCase> {};

TEST_P(WriteStdout, WritesAllBytesOrNothing) {
  const StdoutCase& c = GetParam();
  ChildProcess probe(probe_helper_path(),
                     {"stdout", c.handle_mode, std::to_string(c.repeat), c.piece}, c.output);
  ASSERT_TRUE(probe.started());

  // read first: a large write blocks until the pipe is drained
  const std::string received = probe.read_all_output();
  const DWORD exit_code = probe.wait_for_exit();

  std::string expected;
  if (c.reaches_pipe) {
    for (unsigned i = 0; i < c.repeat; ++i) expected += c.piece;
  }
  EXPECT_EQ(exit_code, c.written ? 1u : 0u);
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "same length, different bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Win32, WriteStdout,
    ::testing::Values(
        StdoutCase{"one_line", Output::pipe, "keep", 1, "[MUTEX] one line\n", true, true},
        StdoutCase{"bytes_unchanged", Output::pipe, "keep", 1, "Grüße ✓ 龍\r\n", true, true},
        StdoutCase{"large", Output::pipe, "keep", 16384, "0123456789abcdef", true, true},
        // the pipe stays open in the child: only the standard handle is gone, so the
        // pipe holds just the write made before
        StdoutCase{"null_handle", Output::pipe, "null", 1, "before\n", false, true},
        StdoutCase{"invalid_handle", Output::pipe, "invalid", 1, "before\n", false, true},
        StdoutCase{"started_without_stdout", Output::none, "keep", 1, "lost\n", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the program's own path ---

class ExecutablePath : public ::testing::Test {
 protected:
  void TearDown() override {
    DeleteFileW(copy_.c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  std::wstring folder_;
  std::wstring copy_;
};

TEST_F(ExecutablePath, IsTheFullNameOfTheRunningProgramInUtf8) {
  folder_ = temp_folder() + L"Kelvanor Прогон ü 龍 " + to_wide(unique_suffix());
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << GetLastError();
  copy_ = folder_ + L"\\Launcher.exe";
  ASSERT_TRUE(CopyFileW(probe_helper_path().c_str(), copy_.c_str(), FALSE)) << GetLastError();

  ChildProcess probe(copy_, {"exe-path"}, Output::pipe);
  ASSERT_TRUE(probe.started()) << GetLastError();
  const std::string reported = probe.read_all_output();
  probe.wait_for_exit();

  EXPECT_EQ(reported, to_utf8(copy_));
}

// --- elevation ---

// Under Wine the "runas" verb starts the program directly, so what it received can be read
// back: the probe helper in `mode` writes it to a record file. Its path and its text, or
// nothing when the program never ran.
struct ElevatedProbe {
  std::string record;
  std::string contents;
};
std::optional<ElevatedProbe> run_elevated_probe(const char* mode, const char* label,
                                                std::vector<std::string> rest) {
  const std::wstring record =
      temp_folder() + L"kelvanor-" + to_wide(label) + L"-" + to_wide(unique_suffix());
  std::vector<std::string> arguments{mode, to_utf8(record)};
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  os().shell_execute_runas(to_utf8(probe_helper_path()),
                           platform::join_windows_command_line(arguments));
  if (!wait_until([&] { return GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES; })) {
    return std::nullopt;
  }
  ElevatedProbe probe{to_utf8(record), read_whole_file(record)};
  DeleteFileW(record.c_str());
  return probe;
}

TEST(ShellExecuteRunas, StartsTheFileWithTheParameters) {
  const std::optional<ElevatedProbe> probe =
      run_elevated_probe("record", "runas", {"--from-elevation", "C:\\Games\\Kelvanor Öl\\"});
  ASSERT_TRUE(probe) << "the program never ran";
  EXPECT_EQ(probe->contents, "--from-elevation\nC:\\Games\\Kelvanor Öl\\\n");
}

// main() gets its arguments in the ANSI code page, which has no Cyrillic here; the elevated
// restart takes them from the wide command line, so that such an argument survives it.
TEST(CommandLineArguments, KeepWhatTheAnsiCodePageCannotHold) {
  const std::optional<ElevatedProbe> probe =
      run_elevated_probe("own-arguments", "arguments", {"Кельванор Öl", "C:\\Games\\Игра\\"});
  ASSERT_TRUE(probe) << "the program never ran";
  const std::size_t own_path_end = probe->contents.find('\n');
  ASSERT_NE(own_path_end, std::string::npos) << probe->contents;
  EXPECT_EQ(probe->contents.substr(own_path_end + 1),
            "own-arguments\n" + probe->record + "\nКельванор Öl\nC:\\Games\\Игра\\\n");
}

// --- failures carry the system's code and words ---

struct FailingCall {
  const char* name;
  platform::Status (*call)(platform::WindowHandle);
};

class FailureReport : public ::testing::TestWithParam<FailingCall> {};

TEST_P(FailureReport, CarriesTheSystemCodeAndMessage) {
  // a handle that was real a moment ago and names nothing now
  HWND window =
      CreateWindowExW(0, L"STATIC", L"gone", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  DestroyWindow(window);
  SetLastError(ERROR_ACCESS_DENIED);  // a stale error that must not be reported instead

  const platform::Status status = GetParam().call(reinterpret_cast<platform::WindowHandle>(window));

  ASSERT_FALSE(status.ok);
  EXPECT_EQ(status.error.code, static_cast<unsigned long>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(status.error.message.empty());
  EXPECT_EQ(status.error.message.find_last_of("\r\n"), std::string::npos) << status.error.message;
}

INSTANTIATE_TEST_SUITE_P(Win32, FailureReport,
                         ::testing::Values(FailingCall{"bring_window_to_top",
                                                       [](platform::WindowHandle w) {
                                                         return os().bring_window_to_top(w);
                                                       }},
                                           FailingCall{"set_window_pos_topmost",
                                                       [](platform::WindowHandle w) {
                                                         return os().set_window_pos(
                                                             w, platform::ZOrder::topmost);
                                                       }},
                                           FailingCall{"set_window_pos_not_topmost",
                                                       [](platform::WindowHandle w) {
                                                         return os().set_window_pos(
                                                             w, platform::ZOrder::not_topmost);
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor::wintest
