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
//   probe_helper own-arguments FILE ARG...
//                                    writes the backend's command_line_arguments(), one
//                                    a line, to FILE; exit 0
//   probe_helper [where [ANY...]]    writes GetCommandLineW and GetCurrentDirectoryW, one
//                                    a line, to where.txt in its current folder; exit 0
//   probe_helper sleep SECONDS       stays that long; exit 0
//   probe_helper hotkey FILE ID MODIFIERS KEY SECONDS
//                                    registers the hotkey through the backend, writes
//                                    "OK LAST_ERROR" to FILE, and keeps it that long
//   probe_helper import ...          stands for a reg.exe in the wrong place: writes its
//                                    command line to impostor.txt in its current folder
// Every file is written aside and renamed, so that a test polling for it never reads half.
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

bool write_whole_file(const std::wstring& path, const std::string& text) {
  const std::wstring part = path + L".part";
  HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return wrote && MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring current_folder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count < 1) return 100;
  const std::wstring operation = count > 1 ? arguments[1] : L"where";
  auto& os = kelvanor::platform::native_platform();

  if (operation == L"where") {
    const std::string text = utf8(GetCommandLineW()) + "\n" + utf8(current_folder().c_str()) + "\n";
    return write_whole_file(L"where.txt", text) ? 0 : 101;
  }

  if (operation == L"import") {
    return write_whole_file(L"impostor.txt", utf8(GetCommandLineW())) ? 0 : 101;
  }

  if (operation == L"sleep" && count == 3) {
    Sleep(static_cast<DWORD>(std::wcstoul(arguments[2], nullptr, 10)) * 1000);
    return 0;
  }

  if (operation == L"hotkey" && count == 7) {
    const auto result = os.register_hotkey(static_cast<int>(std::wcstoul(arguments[3], nullptr, 0)),
                                           std::wcstoul(arguments[4], nullptr, 0),
                                           std::wcstoul(arguments[5], nullptr, 0));
    const std::string report =
        std::to_string(result.ok ? 1 : 0) + " " + std::to_string(result.last_error);
    if (!write_whole_file(arguments[2], report)) return 101;
    // the hotkey belongs to this thread while it lives
    const DWORD until =
        GetTickCount() + static_cast<DWORD>(std::wcstoul(arguments[6], nullptr, 10)) * 1000;
    MSG message;
    while (static_cast<LONG>(until - GetTickCount()) > 0) {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      }
      Sleep(50);
    }
    return 0;
  }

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

  if (operation == L"own-arguments" && count >= 3) {
    std::string lines;
    for (const std::string& argument : os.command_line_arguments()) lines += argument + "\n";
    return write_whole_file(arguments[2], lines) ? 0 : 101;
  }

  if (operation == L"record" && count >= 3) {
    std::string lines;
    for (int i = 3; i < count; ++i) lines += utf8(arguments[i]) + "\n";
    return write_whole_file(arguments[2], lines) ? 0 : 101;
  }

  return 100;
}
