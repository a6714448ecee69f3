// Elevation and the single-instance guard.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/window_front.h"

namespace kelvanor {

inline constexpr const char* INSTANCE_MUTEX_NAME = "QuellhavenMutex20250022";
// A visible top-level window whose title holds one of these belongs to a running launcher.
inline const std::vector<std::string> LAUNCHER_TITLE_MARKERS = {"Kelvanor Launcher", "Tessarine",
                                                                "Drakmar Launcher"};

struct WindowMatch {
  platform::WindowHandle handle = 0;
  std::string title;
};

// Visible top-level windows whose title holds a launcher marker, in z-order.
std::vector<WindowMatch> launcher_windows(platform::Platform& os);

// Raises the first running launcher's window; false when none was found or raising failed.
bool find_existing_launcher(platform::Platform& os);

// The arguments for the elevated restart: every element, the program's path included,
// in double quotes, joined by blanks.
std::string elevation_parameters(const std::vector<std::string>& arguments);

// Asks for the elevated restart when the process is not elevated. Returns true when
// it did, and the caller must then end the process with status 0.
bool run_as_admin(platform::Platform& os, const std::vector<std::string>& arguments);

}  // namespace kelvanor
