// What the Windows-lane tests share: their own UTF-8 conversion (so that they never
// check the backend against itself), the helper programs, and child processes that
// are always ended.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelvanor::wintest {

std::wstring to_wide(const std::string& utf8);
std::string to_utf8(const std::wstring& wide);

// A path the build knows (a Unix path under Wine) as the Windows programs see it.
std::wstring windows_path(const std::string& build_path);

std::wstring window_helper_path();
std::wstring probe_helper_path();

// Differs between the processes that ctest runs side by side, and between calls.
std::string unique_suffix();

// The system's temporary folder, with its final backslash.
std::wstring temp_folder();
std::string read_whole_file(const std::wstring& path);
bool write_whole_file(const std::wstring& path, const std::string& bytes);
bool file_exists(const std::wstring& path);

// A new folder in the temporary folder, deleted with all it holds when it goes away.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::wstring& name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool created() const { return created_; }
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
  bool created_ = false;
};

// Polls until the condition holds or the limit passes; the answer is the last poll.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(50);
  }
  return true;
}

// A child started with CreateProcessW; terminated, if still running, when it goes away.
class ChildProcess {
 public:
  enum class Output { inherit, pipe, none };

  ChildProcess(const std::wstring& program, const std::vector<std::string>& arguments,
               Output output = Output::inherit);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD id() const { return id_; }
  // Everything the child wrote to the pipe, up to its end (Output::pipe only).
  std::string read_all_output();
  // The exit code, or STILL_ACTIVE when the child outlived the limit.
  DWORD wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  HANDLE process_ = nullptr;
  HANDLE output_ = nullptr;
  DWORD id_ = 0;
};

// The child's visible top-level window, found by owner process rather than by title,
// so that the title lookup under test has an independent witness.
HWND visible_window_of_process(DWORD process_id);

}  // namespace kelvanor::wintest
