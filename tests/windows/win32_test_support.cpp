#include "win32_test_support.h"

#include <atomic>

#include "platform/command_line.h"

namespace kelvanor::wintest {

std::wstring to_wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), length);
  return wide;
}

std::string to_utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

std::wstring windows_path(const std::string& build_path) {
  std::wstring path = to_wide(build_path);
  // Wine shows the Unix root as drive Z:
  if (!path.empty() && path.front() == L'/') path.insert(0, L"Z:");
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

std::wstring window_helper_path() { return windows_path(KELVANOR_WINDOW_HELPER); }
std::wstring probe_helper_path() { return windows_path(KELVANOR_PROBE_HELPER); }

std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

std::wstring temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  return std::wstring(buffer, length);
}

std::string read_whole_file(const std::wstring& path) {
  std::string contents;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return contents;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    contents.append(buffer, got);
  CloseHandle(file);
  return contents;
}

bool write_whole_file(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return wrote && written == bytes.size();
}

bool file_exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {
void delete_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        delete_tree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // a process that just ended (a console host) may still hold it as its current folder
  wait_until(
      [&] {
        if (RemoveDirectoryW(folder.c_str())) return true;
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
      },
      std::chrono::seconds(5));
}
}  // namespace

ScratchFolder::ScratchFolder(const std::wstring& name)
    : path_(temp_folder() + name + L" " + to_wide(unique_suffix())) {
  // Wine gives out the same process numbers again in the next run
  created_ = CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
  if (!created_ && GetLastError() == ERROR_ALREADY_EXISTS) {
    delete_tree(path_);
    created_ = CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
  }
}

ScratchFolder::~ScratchFolder() {
  if (created_) delete_tree(path_);
}

ChildProcess::ChildProcess(const std::wstring& program, const std::vector<std::string>& arguments,
                           Output output) {
  std::vector<std::string> all{to_utf8(program)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::wstring command_line = to_wide(platform::join_windows_command_line(all));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE child_end = nullptr;
  if (output != Output::inherit) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  if (output == Output::pipe) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    if (!CreatePipe(&output_, &child_end, &inheritable, 0)) return;
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    startup.hStdOutput = child_end;
  }

  PROCESS_INFORMATION info{};
  const BOOL created = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &info);
  // only the child may hold the write end, or the reader would never see the pipe end
  if (child_end) CloseHandle(child_end);
  if (!created) return;
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  id_ = info.dwProcessId;
}

ChildProcess::~ChildProcess() {
  if (process_) {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
  }
  if (output_) CloseHandle(output_);
}

std::string ChildProcess::read_all_output() {
  std::string text;
  if (!output_) return text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(output_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  return text;
}

DWORD ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
  if (!process_) return STILL_ACTIVE;
  if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return STILL_ACTIVE;
  }
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process_, &code);
  return code;
}

namespace {
struct Search {
  DWORD process_id;
  HWND found;
};

BOOL CALLBACK match_process(HWND window, LPARAM target) {
  auto* search = reinterpret_cast<Search*>(target);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->process_id && IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

HWND visible_window_of_process(DWORD process_id) {
  Search search{process_id, nullptr};
  EnumWindows(match_process, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace kelvanor::wintest
