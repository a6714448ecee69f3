// The global hotkey F11: registered for the UI thread without a window, recognised
// among the native messages, released at close.
#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace kelvanor {

// Windows' numbers. A file that also includes <windows.h> includes this header first,
// so that those macros, which spell the same values, cannot rewrite these lines.
constexpr unsigned WM_HOTKEY = 0x0312;
constexpr unsigned VK_F11 = 0x7A;
constexpr unsigned MOD_NOREPEAT = 0x4000;

class GlobalHotkeyFilter : public QAbstractNativeEventFilter {
 public:
  static constexpr int HOTKEY_ID = 0x0F11;

  // Registers F11 and installs the filter into the application's event dispatcher.
  GlobalHotkeyFilter(platform::Platform& os, std::function<void()> on_hotkey);

  // Never consumes a message: the hotkey's is dispatched as usual too.
  bool nativeEventFilter(const QByteArray& event_type, void* message, long* result) override;

  void unregister();

  std::function<void()> _on_hotkey;
  bool _registered = false;
  std::string _active_combo_name;

 private:
  platform::Platform& os_;
};

}  // namespace kelvanor
