// Bringing the windows of the started games to the front: the process tree below each
// game, its top-level windows, and the raising of one of them. No Qt, so that the
// Windows lane runs it against the real services.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kelvanor {

using WindowEntry = std::pair<platform::WindowHandle, std::string>;  // handle, title

// The root and every process below it, by the parent links of one snapshot.
std::set<platform::ProcessId> get_descendant_pids(platform::Platform& os, platform::ProcessId root);

// The process's top-level windows in enumeration order, hidden and untitled ones too;
// titles are cut to 511 characters and trimmed.
std::vector<WindowEntry> enum_top_windows_for_pid(platform::Platform& os, platform::ProcessId pid);

// Restores and raises the window, borrowing the foreground thread's input meanwhile.
void bring_hwnd_to_front(platform::Platform& os, platform::WindowHandle window,
                         const std::string& title_hint = "");

// Raises the first window of the process or of one of its descendants, trying three
// times with 100 ms between; false when none had a window.
bool bring_process_to_front(platform::Platform& os, platform::ProcessId pid);

// "[1200, 3456]"
std::string describe_pids(const std::set<platform::ProcessId>& pids);

}  // namespace kelvanor
