// Runs one operation of the real backend in a process of its own and reports through
// its exit code and standard output.
//   probe_helper mutex NAME          exit: last error, or NO_HANDLE | last error
//   probe_helper stdout MODE COUNT TEXT
//                                    writes TEXT COUNT times in one call; MODE null or
//                                    invalid: once more after setting the standard
//                                    output handle to that; exit: whether the last
//                                    write reported written (1) or not (0)
//   probe_helper exe-path            writes executable_path(); exit 0
//   probe_helper record FILE ARG...  writes the arguments, one a line, to FILE; exit 0
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "platform/platform.h"

namespace {

constexpr DWORD NO_HANDLE = 0x10000;

std::string utf8(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  text.pop_back();
  return text;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count < 2) return 100;
  const std::wstring operation = arguments[1];
  auto& os = kelvanor::platform::native_platform();

  if (operation == L"mutex" && count == 3) {
    const auto result = os.create_named_mutex(utf8(arguments[2]));
    return static_cast<int>(result.created ? result.last_error : NO_HANDLE | result.last_error);
  }

  if (operation == L"stdout" && count == 5) {
    const std::wstring mode = arguments[2];
    const unsigned long repeat = std::wcstoul(arguments[3], nullptr, 10);
    const std::string piece = utf8(arguments[4]);
    std::string text;
    for (unsigned long i = 0; i < repeat; ++i) text += piece;
    if (mode != L"keep") {
      // one write while the handle is there, so that a backend keeping the first
      // handle it saw is caught writing after the handle is gone
      os.write_stdout(text);
      SetStdHandle(STD_OUTPUT_HANDLE, mode == L"null" ? nullptr : INVALID_HANDLE_VALUE);
    }
    return os.write_stdout(text) ? 1 : 0;
  }

  if (operation == L"exe-path" && count == 2) {
    os.write_stdout(os.executable_path());
    return 0;
  }

  if (operation == L"record" && count >= 3) {
    std::string lines;
    for (int i = 3; i < count; ++i) lines += utf8(arguments[i]) + "\n";
    // written aside and renamed, so that a test polling for FILE never reads half of it
    const std::wstring part = std::wstring(arguments[2]) + L".part";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 101;
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
    CloseHandle(file);
    if (!wrote || !MoveFileExW(part.c_str(), arguments[2], MOVEFILE_REPLACE_EXISTING)) return 102;
    return 0;
  }

  return 100;
}
