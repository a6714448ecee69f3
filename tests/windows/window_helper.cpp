// Opens one visible top-level window with the title given on the command line and
// keeps it answering messages until it is ended or its time runs out.
//   window_helper TITLE [SECONDS]
// Plain Win32 on purpose: it stands for another program, not for the launcher's code.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace {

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
  const unsigned seconds = count > 2 ? static_cast<unsigned>(std::wcstoul(arguments[2], nullptr, 10)) : 120;

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KelvanorTestWindow";
  if (!RegisterClassW(&window_class)) return 3;

  HWND window = CreateWindowExW(0, window_class.lpszClassName, arguments[1], WS_OVERLAPPEDWINDOW,
                                100, 100, 320, 200, nullptr, nullptr, window_class.hInstance,
                                nullptr);
  if (!window) return 4;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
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
