// The force-to-front sequence, shared by the start-up and the tray restore.
#pragma once

#include "platform/platform.h"

namespace kelvanor::platform {

// The fixed title through which the launcher finds its own window, whatever the language.
inline constexpr const char* LAUNCHER_WINDOW_TITLE = "Kelvanor Launcher";

// ShowWindow, SetForegroundWindow, BringWindowToTop, then topmost on and off again.
// Stops at the first failing step and returns it, worded for the log.
Status force_to_front(Platform& os, WindowHandle window, ShowCommand command);

}  // namespace kelvanor::platform
