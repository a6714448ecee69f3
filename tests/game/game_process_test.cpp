// Starting "main.exe" and ending the games at close, on the fake platform.
#include <QDir>
#include <QElapsedTimer>
#include <gmock/gmock.h>

#include "game/game_processes.h"
#include "scratch_folder_fixture.h"

namespace kelvanor {
namespace {

using ::testing::Contains;

// Starts one game; the box's text when it did not start.
::testing::AssertionResult started(GameProcesses& games) {
  if (const std::optional<GameStartFailure> failure = games.start_game_process()) {
    return ::testing::AssertionFailure() << failure->text.toStdString();
  }
  return ::testing::AssertionSuccess();
}

// The games alone on the fake platform.
class GameEnding : public testing::ScratchFolderTest {
 protected:
  GameProcesses games{os, GameFolder()};
};

TEST_F(GameEnding, AGameThatHasEndedIsNeitherAskedNorWaitedFor) {
  write_file("main.exe", "game");
  ASSERT_TRUE(started(games));
  ASSERT_TRUE(started(games));
  os.children()[0]->running = false;
  os.clear_record();
  games.terminate_game_processes();
  const std::vector<std::string> calls = os.calls();
  const std::string ended = std::to_string(os.children()[0]->pid());
  for (const auto& call : calls) EXPECT_EQ(call.find("(" + ended), std::string::npos) << call;
  EXPECT_THAT(calls, Contains("terminate(" + std::to_string(os.children()[1]->pid()) + ")"));
}

TEST_F(GameEnding, WithoutGamesNothingIsEndedOrWaitedFor) {
  os.clear_record();
  QElapsedTimer clock;
  clock.start();
  games.terminate_game_processes();
  EXPECT_LT(clock.elapsed(), 500);
  EXPECT_TRUE(os.calls().empty());
}

TEST_F(GameEnding, StartPassesTheProgramTheCommandLineAndTheFolder) {
  write_file("main.exe", "game");
  os.clear_record();
  ASSERT_TRUE(started(games));
  const QString folder_path = QDir::currentPath();
  EXPECT_THAT(os.calls(), Contains("CreateProcessW(" + testing::native(folder_path + "/main.exe") +
                                   ", main.exe, " + testing::native(folder_path) + ")"));
}

}  // namespace
}  // namespace kelvanor
