#include "app/single_instance.h"

#include <exception>
#include <stdexcept>

#include "base/dbg.h"
#include "platform/command_line.h"
#include "platform/window_front.h"

namespace kelvanor {

using platform::Status;

namespace {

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
    Status raised = platform::force_to_front(os, first.handle, platform::ShowCommand::restore);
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
