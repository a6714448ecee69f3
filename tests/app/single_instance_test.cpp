#include "app/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/dbg.h"
#include "fake_platform.h"

namespace kelvanor {
namespace {

using ::testing::ElementsAre;
using testing::FakePlatform;
using testing::FakeWindow;
using ::testing::IsEmpty;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override { set_dbg_platform(&os); }
  void TearDown() override { set_dbg_platform(nullptr); }

  std::vector<std::string> raise_calls() const {
    std::vector<std::string> raised;
    for (const auto& call : os.calls()) {
      if (call.rfind("EnumWindows", 0) != 0) raised.push_back(call);
    }
    return raised;
  }

  FakePlatform os;
};

TEST_F(SingleInstance, RaisesTheFirstVisibleMarkedWindowInZOrder) {
  os.windows = {{10, "Kelvanor Launcher", false},  // hidden in the tray: not a match
                {11, "kelvanor launcher", true},   // the markers are case-sensitive
                {12, "Notes - Tessarine guide", true},
                {13, "Drakmar Launcher", true}};
  EXPECT_TRUE(find_existing_launcher(os));
  EXPECT_THAT(
      os.stdout_lines(),
      ElementsAre("[MUTEX] Found launcher windows: [(12, 'Notes - Tessarine guide'), "
                  "(13, 'Drakmar Launcher')]",
                  "[MUTEX] Attempting to restore window: Notes - Tessarine guide (hwnd: 12)"));
  EXPECT_THAT(raise_calls(),
              ElementsAre("ShowWindow(12, 9)", "SetForegroundWindow(12)", "BringWindowToTop(12)",
                          "SetWindowPos(12, HWND_TOPMOST)", "SetWindowPos(12, HWND_NOTOPMOST)"));
}

TEST_F(SingleInstance, NoMatchLogsTheEmptyListAndRaisesNothing) {
  os.windows = {{10, "Some editor", true}};
  EXPECT_FALSE(find_existing_launcher(os));
  EXPECT_THAT(os.stdout_lines(), ElementsAre("[MUTEX] Found launcher windows: []"));
  EXPECT_THAT(raise_calls(), IsEmpty());
}

struct FailingStep {
  const char* call;
  std::size_t calls_made;  // of the five steps, how many ran
};

class ForceToFrontFailure : public SingleInstance,
                            public ::testing::WithParamInterface<FailingStep> {};

TEST_P(ForceToFrontFailure, StopsAtTheFailingStepAndReportsIt) {
  os.windows = {{7, "Kelvanor Launcher", true}};
  os.failing[GetParam().call] = {5, "Access is denied."};
  EXPECT_FALSE(find_existing_launcher(os));
  EXPECT_EQ(raise_calls().size(), GetParam().calls_made);
  EXPECT_EQ(os.stdout_lines().back(), std::string("[MUTEX] Error finding existing launcher: ") +
                                          GetParam().call +
                                          " failed with error 5: Access is denied.");
}

INSTANTIATE_TEST_SUITE_P(Steps, ForceToFrontFailure,
                         ::testing::Values(FailingStep{"SetForegroundWindow", 2},
                                           FailingStep{"BringWindowToTop", 3},
                                           FailingStep{"SetWindowPos(HWND_TOPMOST)", 4},
                                           FailingStep{"SetWindowPos(HWND_NOTOPMOST)", 5}));

TEST_F(SingleInstance, AFailedEnumerationCountsAsNothingFound) {
  os.enum_ok = false;
  os.windows = {{7, "Kelvanor Launcher", true}};
  EXPECT_FALSE(find_existing_launcher(os));
  EXPECT_THAT(os.stdout_lines(),
              ElementsAre("[MUTEX] Error finding existing launcher: EnumWindows failed"));
}

TEST_F(SingleInstance, ElevatedProcessDoesNotRestart) {
  os.admin = true;
  EXPECT_FALSE(run_as_admin(os, {"Launcher.exe"}));
  EXPECT_THAT(os.calls(), ElementsAre("IsUserAnAdmin"));
}

TEST_F(SingleInstance, RestartPassesEveryArgumentQuoted) {
  os.admin = false;
  EXPECT_TRUE(run_as_admin(os, {R"(C:\Games\K\Launcher.exe)", "one", "two words"}));
  EXPECT_THAT(
      os.calls(),
      ElementsAre(
          "IsUserAnAdmin",
          R"(ShellExecuteW(runas, C:\Games\Kelvanor\Launcher.exe, "C:\Games\K\Launcher.exe" "one" "two words", 1))"));
}

}  // namespace
}  // namespace kelvanor
