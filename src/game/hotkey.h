// The global hotkey F11: registered for the UI thread without a window, recognised
// among the native messages, released at close.
#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>
#include <string>

#include "platform/hotkey.h"
#include "platform/platform.h"

namespace kelvanor {

class GlobalHotkeyFilter : public QAbstractNativeEventFilter {
 public:
  static constexpr int HOTKEY_ID = platform::HOTKEY_ID;

  // Registers F11 and installs the filter into the application's event dispatcher.
  GlobalHotkeyFilter(platform::Platform& os, std::function<void()> on_hotkey);

  // Never consumes a message: the hotkey's is dispatched as usual too.
  bool nativeEventFilter(const QByteArray& event_type, void* message, long* result) override;

  void unregister();

  bool registered() const { return _registered; }

 private:
  std::function<void()> _on_hotkey;
  bool _registered = false;
  std::string _active_combo_name;
  platform::Platform& os_;
};

}  // namespace kelvanor
