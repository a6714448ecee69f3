#include "game/hotkey.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <exception>

#include "base/dbg.h"

namespace kelvanor {

GlobalHotkeyFilter::GlobalHotkeyFilter(platform::Platform& os, std::function<void()> on_hotkey)
    : _on_hotkey(std::move(on_hotkey)), os_(os) {
  const platform::CallResult registration =
      os_.register_hotkey(HOTKEY_ID, platform::MOD_NOREPEAT, platform::VK_F11);
  _dbg("[HK] Try register F11: ret=" + std::to_string(registration.ok ? 1 : 0) +
       ", last_error=" + std::to_string(registration.last_error));
  if (registration.ok) {
    _registered = true;
    _active_combo_name = "F11";
    _dbg("[HK] Registered: F11");
  } else {
    _dbg(
        "[HK] Не удалось зарегистрировать ни одну комбинацию (вероятно, заняты другими "
        "программами).");
  }
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    dispatcher->installNativeEventFilter(this);
  }
  _dbg("[HK] Native event filter installed");
}

bool GlobalHotkeyFilter::nativeEventFilter(const QByteArray& event_type, void* message,
                                           long* result) {
  if (result) *result = 0;
  if (!platform::is_windows_message_type(
          std::string_view(event_type.constData(), event_type.size())) ||
      !os_.is_hotkey_message(message, HOTKEY_ID)) {
    return false;
  }
  _dbg("[HK] " + (_active_combo_name.empty() ? std::string("Unknown combo") : _active_combo_name) +
       " pressed");
  try {
    if (_on_hotkey) _on_hotkey();
  } catch (const std::exception& error) {
    _dbg(std::string("[HK] Exception in hotkey handler: ") + error.what());
  }
  return false;
}

void GlobalHotkeyFilter::unregister() {
  if (!_registered) {
    _dbg("[HK] Unregister skipped: hotkey was not registered");
    return;
  }
  const platform::CallResult released = os_.unregister_hotkey(HOTKEY_ID);
  _dbg("[HK] UnregisterHotKey ret=" + std::to_string(released.ok ? 1 : 0) +
       ", last_error=" + std::to_string(released.last_error));
}

}  // namespace kelvanor
