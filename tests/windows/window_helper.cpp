// Opens one visible top-level window with the title given on the command line and
// keeps it answering messages until it is ended or its time runs out.
//   window_helper TITLE [SECONDS]
//   window_helper TITLE SECONDS child CHILD_TITLE
//       also starts a second window_helper with CHILD_TITLE and SECONDS, the way a game
//       client may leave its window to a process of its own; TITLE "-" opens no window
//       here, so the child's is the only one. The child ends with this process, however
//       this one ends (a job object that kills its processes when its last handle goes),
//       so ending this one ends both.
//   window_helper TITLE SECONDS hidden HIDDEN_TITLE
//       also opens a second top-level window with HIDDEN_TITLE that is never shown.
// Plain Win32 on purpose: it stands for another program, not for the launcher's code.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

// The job's handle is never closed: the system closes it when this process ends.
bool start_child(const wchar_t* title, const wchar_t* seconds) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return false;
  }
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return false;
  // the test passes no quote nor backslash in these
  std::wstring command_line = L"\"" + std::wstring(self) + L"\" \"" + title + L"\" " + seconds;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // suspended until it is in the job, so that it cannot outlive this process
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &info)) {
    return false;
  }
  const bool in_job = AssignProcessToJobObject(job, info.hProcess) != FALSE;
  if (in_job) {
    ResumeThread(info.hThread);
  } else {
    TerminateProcess(info.hProcess, 1);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return in_job;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count < 2) return 2;
  // a helper that nobody ends must still not outlive the test run
  const unsigned seconds =
      count > 2 ? static_cast<unsigned>(std::wcstoul(arguments[2], nullptr, 10)) : 120;
  if (count == 5 && std::wstring(arguments[3]) == L"child") {
    if (!start_child(arguments[4], arguments[2])) return 5;
    if (std::wstring(arguments[1]) == L"-") {
      Sleep(seconds * 1000);
      return 0;
    }
  }

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KelvanorTestWindow";
  if (!RegisterClassW(&window_class)) return 3;

  HWND window =
      CreateWindowExW(0, window_class.lpszClassName, arguments[1], WS_OVERLAPPEDWINDOW, 100, 100,
                      320, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  if (!window) return 4;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  if (count == 5 && std::wstring(arguments[3]) == L"hidden") {
    // never destroyed here: it goes with the process, which ends with the shown one
    if (!CreateWindowExW(0, window_class.lpszClassName, arguments[4], WS_OVERLAPPEDWINDOW, 100, 100,
                         320, 200, nullptr, nullptr, window_class.hInstance, nullptr)) {
      return 4;
    }
  }
  SetTimer(window, 1, seconds * 1000, nullptr);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.hwnd == window) {
      DestroyWindow(window);
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
