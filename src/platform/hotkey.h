// The global hotkey's numbers and the native messages that carry it.
#pragma once

#include <string_view>

namespace kelvanor::platform {

// Windows' numbers. A file that also includes <windows.h> includes this header first,
// so that those macros, which spell the same values, cannot rewrite these lines.
constexpr unsigned WM_HOTKEY = 0x0312;
constexpr unsigned VK_F11 = 0x7A;
constexpr unsigned MOD_NOREPEAT = 0x4000;
constexpr int HOTKEY_ID = 0x0F11;

// The type under which Qt's event dispatcher hands over a Windows MSG.
inline bool is_windows_message_type(std::string_view event_type) {
  return event_type == "windows_generic_MSG";
}

}  // namespace kelvanor::platform
