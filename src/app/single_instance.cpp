#include "app/single_instance.h"

#include <exception>
#include <stdexcept>

#include "app/dbg.h"
#include "platform/command_line.h"

namespace kelvanor {

using platform::Status;

namespace {

Status step(const char* name, Status status) {
  if (status.ok) return status;
  std::string words = std::string(name) + " failed with error " +
                      std::to_string(status.error.code);
  if (!status.error.message.empty()) words += ": " + status.error.message;
  status.error.message = words;
  return status;
}

bool holds_marker(const std::string& title) {
  for (const auto& marker : LAUNCHER_TITLE_MARKERS) {
    if (title.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string describe(const std::vector<WindowMatch>& matches) {
  std::string text = "[";
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (i > 0) text += ", ";
    text += "(" + std::to_string(matches[i].handle) + ", '" + matches[i].title + "')";
  }
  return text + "]";
}

}  // namespace

Status force_to_front(platform::Platform& os, platform::WindowHandle window,
                      platform::ShowCommand command) {
  os.show_window(window, command);
  if (auto s = step("SetForegroundWindow", os.set_foreground_window(window)); !s) return s;
  if (auto s = step("BringWindowToTop", os.bring_window_to_top(window)); !s) return s;
  if (auto s = step("SetWindowPos(HWND_TOPMOST)",
                    os.set_window_pos(window, platform::ZOrder::topmost));
      !s)
    return s;
  return step("SetWindowPos(HWND_NOTOPMOST)",
              os.set_window_pos(window, platform::ZOrder::not_topmost));
}

std::vector<WindowMatch> launcher_windows(platform::Platform& os) {
  platform::WindowList all = os.enum_windows();
  if (!all.ok) throw std::runtime_error("EnumWindows failed");
  std::vector<WindowMatch> matches;
  for (platform::WindowHandle window : all.windows) {
    if (!os.is_window_visible(window)) continue;
    std::string title = os.window_text(window);
    if (holds_marker(title)) matches.push_back({window, std::move(title)});
  }
  return matches;
}

bool find_existing_launcher(platform::Platform& os) {
  try {
    std::vector<WindowMatch> matches = launcher_windows(os);
    _dbg("[MUTEX] Found launcher windows: " + describe(matches));
    if (matches.empty()) return false;
    const WindowMatch& first = matches.front();
    _dbg("[MUTEX] Attempting to restore window: " + first.title +
         " (hwnd: " + std::to_string(first.handle) + ")");
    Status raised = force_to_front(os, first.handle, platform::ShowCommand::restore);
    if (!raised) throw std::runtime_error(raised.error.message);
    return true;
  } catch (const std::exception& error) {
    _dbg(std::string("[MUTEX] Error finding existing launcher: ") + error.what());
    return false;
  }
}

std::string elevation_parameters(const std::vector<std::string>& arguments) {
  return platform::join_windows_command_line(arguments);
}

bool run_as_admin(platform::Platform& os, const std::vector<std::string>& arguments) {
  if (os.is_user_an_admin()) return false;
  os.shell_execute_runas(os.executable_path(), elevation_parameters(arguments));
  return true;
}

}  // namespace kelvanor
