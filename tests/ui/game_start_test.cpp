// Starting "main.exe" from the window and ending the games at close, with real processes on
// this system.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gmock/gmock.h>

#include "check_and_launch_peer.h"
#include "game/game_processes.h"
#include "launcher_fixture.h"
#include "system_fixtures.h"
#include "ui/check_and_launch.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Starts one game; the box's text when it did not start.
::testing::AssertionResult started(GameProcesses& games) {
  if (const std::optional<GameStartFailure> failure = games.start_game_process()) {
    return ::testing::AssertionFailure() << failure->text.toStdString();
  }
  return ::testing::AssertionSuccess();
}

// The games alone on this system's backend; the shown window where it shows the box of a
// refused start or ends the games at close.
class GameStart : public testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    // the real backend keeps its registry under the user's configuration folder
    qputenv("XDG_CONFIG_HOME", folder.path().toUtf8() + "/config");
    real_platform = &platform::native_platform();
  }

  GameProcesses& open_window() {
    build();
    window->show();
    return feature<GameProcesses>();
  }

  std::vector<std::string> launched_lines() const {
    std::vector<std::string> lines;
    for (const auto& line : os.stdout_lines()) {
      if (line.rfind("[GAME] Launched PID=", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(GameStart, StartsMainExeInTheGameFolderAndRecordsIt) {
  testing::write_game_stand_in(testing::GameStandIn::records_its_folder);
  GameProcesses games(*real_platform, GameFolder());
  ASSERT_TRUE(started(games));
  ASSERT_EQ(games.game_procs().size(), 1u);
  EXPECT_THAT(launched_lines(), ::testing::ElementsAre("[GAME] Launched PID=" +
                                                       std::to_string(games.game_procs()[0].pid)));
  ASSERT_TRUE(testing::wait_until([&] { return QFile::exists("started.txt"); }, 5000));
  QThread::msleep(100);
  EXPECT_EQ(QDir::fromNativeSeparators(QString::fromUtf8(read_file("started.txt"))),
            QDir::currentPath());
}

struct Refused {
  const char* name;
  const char* kind;  // the box
  const char* text;  // the start of its text
};

class GameStartRefused : public GameStart, public ::testing::WithParamInterface<Refused> {};

TEST_P(GameStartRefused, ShowsItsBoxAddsNoEntryAndKeepsTheWindow) {
  const std::string name = GetParam().name;
  if (name == "folder") QDir().mkdir("main.exe");
  if (name == "not_a_program") write_file("main.exe", "MZ this is not a program");
  const GameProcesses& games = open_window();
  EXPECT_FALSE(testing::CheckAndLaunchPeer{feature<CheckAndLaunch>()}.start_game_process());
  EXPECT_TRUE(games.game_procs().empty());
  EXPECT_TRUE(window->isVisible());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, GetParam().kind);
  EXPECT_EQ(boxes.shown[0].title, "Error");
  EXPECT_THAT(boxes.shown[0].text.toStdString(), ::testing::StartsWith(GetParam().text));
  EXPECT_TRUE(launched_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GameStartRefused,
    ::testing::Values(Refused{"missing", "warning", "main.exe not found!"},
                      Refused{"folder", "critical", "Failed to start main.exe\n"},
                      Refused{"not_a_program", "critical", "Failed to start main.exe\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameStart, ClosingEndsGamesThatIgnoreTheRequestWithinOneDeadline) {
  if (const auto why = testing::no_game_stand_in(testing::GameStandIn::ignores_the_end_request)) {
    GTEST_SKIP() << *why;
  }
  testing::write_game_stand_in(testing::GameStandIn::ignores_the_end_request);
  GameProcesses& games = open_window();
  ASSERT_TRUE(started(games));
  ASSERT_TRUE(started(games));
  ASSERT_EQ(games.game_procs().size(), 2u);
  QThread::msleep(200);  // both have set their trap
  QElapsedTimer clock;
  clock.start();
  window->close();
  const qint64 elapsed = clock.elapsed();
  EXPECT_LT(elapsed, 3500);
  EXPECT_GE(elapsed, 2900);  // they ignored the request, so the deadline was waited out
  // killed: gone a moment later
  for (const GameProcess& game : games.game_procs()) {
    EXPECT_TRUE(testing::wait_until([&] { return !game.process->is_running(); }, 1000));
  }
  EXPECT_EQ(games.game_procs().size(), 2u);  // entries stay
}

}  // namespace
}  // namespace kelvanor
