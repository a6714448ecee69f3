#include "platform/window_front.h"

namespace kelvanor::platform {

namespace {

Status step(const char* name, Status status) {
  if (status.ok) return status;
  std::string words = std::string(name) + " failed with error " + std::to_string(status.error.code);
  if (!status.error.message.empty()) words += ": " + status.error.message;
  status.error.message = words;
  return status;
}

}  // namespace

Status force_to_front(Platform& os, WindowHandle window, ShowCommand command) {
  os.show_window(window, command);
  if (auto s = step("SetForegroundWindow", os.set_foreground_window(window)); !s) return s;
  if (auto s = step("BringWindowToTop", os.bring_window_to_top(window)); !s) return s;
  if (auto s = step("SetWindowPos(HWND_TOPMOST)", os.set_window_pos(window, ZOrder::topmost)); !s)
    return s;
  return step("SetWindowPos(HWND_NOTOPMOST)", os.set_window_pos(window, ZOrder::not_topmost));
}

}  // namespace kelvanor::platform
