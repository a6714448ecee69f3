// F11 through the native event filter, with the fake platform: the filter alone on the
// games it raises.
#include "game/hotkey.h"

#include <gmock/gmock.h>
#include <optional>

#include "game/game_processes.h"
#include "scratch_folder_fixture.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeNativeMessage;
using ::testing::IsSupersetOf;

using platform::WM_HOTKEY;

class Hotkey : public testing::ScratchFolderTest {
 protected:
  void attach() {
    filter.emplace(os, [this] { games._on_shift_f12(); });
  }

  bool press(unsigned message = WM_HOTKEY, std::uintptr_t id = GlobalHotkeyFilter::HOTKEY_ID,
             const char* type = "windows_generic_MSG") {
    FakeNativeMessage native{message, id};
    long result = 99;
    const bool consumed = filter->nativeEventFilter(type, &native, &result);
    EXPECT_EQ(result, 0);
    return consumed;
  }

  // Starts one game; the box's text when it did not start.
  ::testing::AssertionResult start_game() {
    if (const std::optional<GameStartFailure> failure = games.start_game_process()) {
      return ::testing::AssertionFailure() << failure->text.toStdString();
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> lines_from(const char* first) const {
    std::vector<std::string> lines = os.stdout_lines();
    auto at = std::find(lines.begin(), lines.end(), first);
    return std::vector<std::string>(at, lines.end());
  }

  GameProcesses games{os, GameFolder()};
  std::optional<GlobalHotkeyFilter> filter;
};

TEST_F(Hotkey, RegistersF11WithoutRepeatAndSaysSo) {
  attach();
  EXPECT_THAT(os.calls(), Contains("RegisterHotKey(0xF11, 0x4000, 0x7A)"));
  EXPECT_THAT(os.stdout_lines(),
              IsSupersetOf({"[HK] Try register F11: ret=1, last_error=0", "[HK] Registered: F11",
                            "[HK] Native event filter installed"}));
  EXPECT_TRUE(filter->registered());
  // the press names the combination it was registered as
  os.clear_record();
  press();
  ASSERT_FALSE(os.stdout_lines().empty());
  EXPECT_EQ(os.stdout_lines()[0], "[HK] F11 pressed");
}

TEST_F(Hotkey, AFailedRegistrationIsLoggedAndTheWindowRunsOn) {
  os.hotkey_result = {false, 1409};
  attach();
  EXPECT_THAT(os.stdout_lines(), IsSupersetOf({"[HK] Try register F11: ret=0, last_error=1409",
                                               "[HK] Не удалось зарегистрировать ни одну "
                                               "комбинацию (вероятно, заняты другими программами).",
                                               "[HK] Native event filter installed"}));
  EXPECT_FALSE(filter->registered());
}

TEST_F(Hotkey, OnlyOurMessageRunsTheHandlerAndNoMessageIsConsumed) {
  attach();
  os.clear_record();
  EXPECT_FALSE(press(WM_HOTKEY, 0x0F12));
  EXPECT_FALSE(press(0x0100));
  EXPECT_FALSE(press(WM_HOTKEY, GlobalHotkeyFilter::HOTKEY_ID, "xcb_generic_event_t"));
  EXPECT_TRUE(os.stdout_lines().empty());
  EXPECT_FALSE(press());
  EXPECT_THAT(os.stdout_lines(),
              ElementsAre("[HK] F11 pressed", "[HK] F11 pressed",
                          "[HK] Handler started: restore all launched game windows",
                          "[RESTORE] Готово. Поднято окон: 0"));
}

TEST_F(Hotkey, RaisesEveryRunningGameAndSkipsTheEndedOnes) {
  write_file("main.exe", "game");
  attach();
  ASSERT_TRUE(start_game());
  ASSERT_TRUE(start_game());
  ASSERT_TRUE(start_game());
  const auto children = os.children();
  const std::string a = std::to_string(children[0]->pid()), b = std::to_string(children[1]->pid()),
                    c = std::to_string(children[2]->pid());
  children[1]->running = false;
  os.snapshot = {true, {{children[0]->pid(), 1}, {children[1]->pid(), 1}, {children[2]->pid(), 1}}};
  // the first game has a window; the third has none
  os.windows = {{61, "Game A", true, children[0]->pid(), 9}};
  os.clear_record();
  press();
  const std::vector<std::string> lines =
      lines_from("[HK] Handler started: restore all launched game windows");
  EXPECT_THAT(lines, Contains("[RESTORE] Try PID=" + a));
  EXPECT_THAT(lines, Contains("[RESTORE] Пропуск PID=" + b + " (процесс завершён)"));
  EXPECT_THAT(lines, Contains("[RESTORE] PID=" + c + ": не удалось поднять окно."));
  EXPECT_EQ(lines.back(), "[RESTORE] Готово. Поднято окон: 1");
  EXPECT_EQ(games.game_procs().size(), 3u);
}

TEST_F(Hotkey, TwoRunningGamesAreBothRaised) {
  write_file("main.exe", "game");
  attach();
  ASSERT_TRUE(start_game());
  ASSERT_TRUE(start_game());
  const auto children = os.children();
  os.snapshot = {true, {{children[0]->pid(), 1}, {children[1]->pid(), 1}}};
  os.windows = {{61, "Game A", true, children[0]->pid(), 9},
                {62, "Game B", true, children[1]->pid(), 10}};
  os.clear_record();
  press();
  EXPECT_EQ(os.stdout_lines().back(), "[RESTORE] Готово. Поднято окон: 2");
  const std::vector<std::string> calls = os.calls();
  auto at = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  EXPECT_LT(at("SetForegroundWindow(61)"),
            at("SetForegroundWindow(62)"));  // the last ends in front
}

}  // namespace
}  // namespace kelvanor
