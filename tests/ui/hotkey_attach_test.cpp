// The window attaches its games to the F11 filter at start-up, with the fake platform.
#include <QAbstractEventDispatcher>
#include <gmock/gmock.h>

#include "game/hotkey.h"
#include "launcher_fixture.h"

namespace kelvanor {
namespace {

using platform::WM_HOTKEY;
using ::testing::ElementsAre;
using testing::FakeNativeMessage;
using ::testing::IsSupersetOf;

class Hotkey : public testing::LauncherTest {};

TEST_F(Hotkey, TheWindowAttachesItsGamesToTheFilterAtStartUp) {
  build();
  EXPECT_THAT(os.stdout_lines(),
              IsSupersetOf({"[HK] Registered: F11", "[HK] Native event filter installed",
                            "[HK] Hotkey handler attached"}));
  // the message as the application's dispatcher hands it to every installed filter
  os.clear_record();
  FakeNativeMessage native{WM_HOTKEY, GlobalHotkeyFilter::HOTKEY_ID};
  long result = 99;
  ASSERT_NE(QAbstractEventDispatcher::instance(), nullptr);
  EXPECT_FALSE(QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG",
                                                                       &native, &result));
  EXPECT_THAT(os.stdout_lines(),
              ElementsAre("[HK] F11 pressed", "[HK] F11 pressed",
                          "[HK] Handler started: restore all launched game windows",
                          "[RESTORE] Готово. Поднято окон: 0"));
}

}  // namespace
}  // namespace kelvanor
