// The controller's transitions on a real game folder, with the HTTPS test server as the
// launcher host: each test walks from one state to the next and checks both faces.
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gmock/gmock.h>
#include <optional>

#include "served_launcher_fixture.h"
#include "system_fixtures.h"
#include "ui/faces.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::click_handlers;
using testing::wait_until;

enum class Target { check, launch };

struct ButtonFace {
  QString text;
  bool enabled;
  QString style;
  QString tooltip;
};

struct BarFace {
  QString text;
  int value;
  QString style;
};

const ButtonFace IDLE_BUTTON{"FULL CHECK", true, faces::BUTTON_DARK, ""};
const ButtonFace WAITING{"WAIT", false, faces::BUTTON_GREY, ""};
const ButtonFace READY{"START", true, faces::BUTTON_GREEN, "Launch the game"};
const BarFace IDLE_BAR{"PRESS THE FULL CHECK BUTTON", 0, faces::PROGRESS_IDLE};
const BarFace HASHING{"Creating file hashes... Please wait", 0, faces::PROGRESS_WORKING};
const BarFace READY_BAR{"Ready to launch", 100, faces::PROGRESS_WORKING};
const BarFace DOWNLOADING{"Downloading update... (%p%)", 0, faces::PROGRESS_WORKING};

class Controller : public testing::ServedLauncherTest {
 protected:
  void SetUp() override {
    ServedLauncherTest::SetUp();
    build();
  }

  void expect_button(const ButtonFace& face) {
    EXPECT_EQ(window->full_check->text(), face.text);
    EXPECT_EQ(window->full_check->isEnabled(), face.enabled);
    EXPECT_EQ(window->full_check->styleSheet(), face.style);
    EXPECT_EQ(window->full_check->toolTip(), face.tooltip);
    EXPECT_EQ(click_handlers(window->full_check), 1);
  }

  void expect_bar(const BarFace& face) {
    EXPECT_EQ(window->progress->format(), face.text);
    EXPECT_EQ(window->progress->value(), face.value);
    EXPECT_EQ(window->progress->styleSheet(), face.style);
  }

  // Which handler the click reaches, told by what it does first: the check reads the
  // versions, the launch verifies the manifest. The folder is set up so that neither
  // starts background work; this click moves the state on, so it comes last.
  Target click_and_see() {
    set_versions("1.0", QByteArray("1.0"));
    write_file("update_hashes.json", R"({"gone.dll": "0"})");
    const int checks = version_checks();
    const std::size_t boxes_before = boxes.shown.size();
    window->full_check->setEnabled(true);
    click();
    const bool checked = version_checks() > checks;
    const bool verified = boxes.shown.size() > boxes_before;
    EXPECT_NE(checked, verified);
    return checked ? Target::check : Target::launch;
  }

  int version_checks() const {
    int count = 0;
    for (const auto& line : os.stdout_lines()) count += line.rfind("[VERSION] Remote: ", 0) == 0;
    return count;
  }

  void make_client_ready() {
    set_versions("1.0", QByteArray("1.0"));
    write_file("update_hashes.json", "{}");
  }

  void click() { emit window->full_check->clicked(); }

  // A download that hangs until the test is over, so that the state stays put.
  void start_hanging_download() {
    server->route({{"path", "/update/update.zip"}, {"stall_before_seconds", 30}, {"body", ""}});
    set_versions("1.1", QByteArray("1.0"));
    click();
  }

  // The download's completion report, over a download that never ends by itself.
  void reach_hashing_after_update() {
    start_hanging_download();
    window->on_update_ready();
  }

  bool generation_reported() {
    return wait_until(
        [&] { return window->generation_outcome.state != GenerationOutcome::State::pending; });
  }

  // A covered file that cannot be read makes the manifest generation fail.
  void break_a_covered_file() { broken.emplace("broken.dll"); }
  std::optional<testing::UnreadableFile> broken;

};

TEST_F(Controller, StartsIdle) {
  expect_button(IDLE_BUTTON);
  expect_bar(IDLE_BAR);
  EXPECT_EQ(click_and_see(), Target::check);
}

TEST_F(Controller, ReadyClientTurnsIntoStartAndLeavesTheBarAlone) {
  make_client_ready();
  click();
  expect_button(READY);
  expect_bar(IDLE_BAR);
  EXPECT_FALSE(QFile::exists("update.zip"));
  EXPECT_EQ(click_and_see(), Target::launch);
}

TEST_F(Controller, EqualVersionsWithoutManifestGenerateItAlone) {
  write_file("main.exe", "game");
  click();
  EXPECT_THAT(os.stdout_lines(), Contains("[VERSION] Versions match but hashes missing - generating hashes"));
  expect_button(WAITING);
  expect_bar(HASHING);
  ASSERT_TRUE(wait_until([&] { return window->full_check->text() == "START"; }));
  expect_button(READY);
  expect_bar(READY_BAR);
  EXPECT_EQ(read_file("update_hashes.json"), "{\r\n  \"main.exe\": \"c8d46d341bea4fd5bff866a65ff8aea9\"\r\n}");
  EXPECT_TRUE(server->requests().empty() ||
              server->requests().back()["path"] != "/update/update.zip");
  EXPECT_EQ(click_and_see(), Target::launch);
}

TEST_F(Controller, FailedGenerationShowsTheErrorAndOffersTheCheckAgain) {
  break_a_covered_file();
  click();
  ASSERT_TRUE(wait_until([&] { return window->full_check->isEnabled(); }));
  expect_button(IDLE_BUTTON);
  EXPECT_THAT(window->progress->format().toStdString(), StartsWith("Error: broken.dll: "));
  EXPECT_EQ(window->progress->value(), 100);
  EXPECT_EQ(window->progress->styleSheet(), faces::PROGRESS_ERROR);
  EXPECT_FALSE(QFile::exists("update_hashes.json"));
  EXPECT_EQ(click_and_see(), Target::check);
}

TEST_F(Controller, EqualVersionsWithAnEmptyManifestDownloadTheUpdate) {
  write_file("update_hashes.json", "");
  click();
  ASSERT_TRUE(wait_until([&] { return window->full_check->isEnabled(); }));
  EXPECT_EQ(server->requests().back()["path"], "/update/update.zip");
  EXPECT_EQ(window->progress->format(), "Error: File not found (HTTP 404)");
}

TEST_F(Controller, DownloadShowsPercentagesAndExtractionSteps) {
  start_hanging_download();
  expect_button(WAITING);
  expect_bar(DOWNLOADING);

  window->set_download_percentage(40);
  window->set_download_percentage(150);  // more than announced: ignored
  expect_bar({"Downloading update... (%p%)", 40, faces::PROGRESS_WORKING});
  EXPECT_EQ(window->progress->text(), "Downloading update... (40%)");

  window->update_extract_progress(50, "Data/Local/%1.bmd");
  expect_button(WAITING);
  expect_bar({"Extracting: Data/Local/%1.bmd (50%)", 50, faces::PROGRESS_WORKING});
}

TEST_F(Controller, DownloadFailureKeepsWaitButLetsTheNextClickCheckAgain) {
  server->route({{"path", "/update/update.zip"}, {"status", 403}, {"body", "no"}});
  set_versions("1.1", QByteArray("1.0"));
  click();
  ASSERT_TRUE(wait_until([&] { return window->full_check->isEnabled(); }));
  EXPECT_EQ(window->last_error_text, "Error: File not found (HTTP 403)");
  expect_button({"WAIT", true, faces::BUTTON_GREY, ""});
  expect_bar({"Error: File not found (HTTP 403)", 100, faces::PROGRESS_ERROR});

  start_hanging_download();
  expect_bar(DOWNLOADING);
  expect_button(WAITING);
}

TEST_F(Controller, WaitAfterAnUpdateAnimatesDotsUntilTheManifestIsWritten) {
  reach_hashing_after_update();
  expect_button(WAITING);
  expect_bar({"Creating file hashes... Please wait", 100, faces::PROGRESS_WORKING});
  EXPECT_TRUE(window->dots_timer->isActive());
  EXPECT_TRUE(window->wait_timer->isActive());
  ASSERT_TRUE(generation_reported());

  for (const char* stops : {".", "..", "...", "", "."}) {
    window->animate_dots();
    EXPECT_EQ(window->progress->format(), QString("Creating file hashes... Please wait") + stops);
  }
  // an older manifest on disk does not end the wait: only the generation's report does
  window->generation_outcome.state = GenerationOutcome::State::pending;
  window->check_hashes_ready();
  expect_button(WAITING);
  EXPECT_TRUE(window->wait_timer->isActive());
}

TEST_F(Controller, CompletedGenerationAfterAnUpdateStoresTheVersion) {
  reach_hashing_after_update();
  ASSERT_TRUE(generation_reported());
  ASSERT_EQ(window->generation_outcome.state, GenerationOutcome::State::completed);
  os.clear_record();
  window->check_hashes_ready();
  expect_button(READY);
  expect_bar(READY_BAR);
  EXPECT_FALSE(window->dots_timer->isActive());
  EXPECT_FALSE(window->wait_timer->isActive());
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.1");
  EXPECT_THAT(os.stdout_lines(), Contains("[VERSION] Remote version from API: 1.1"));
  EXPECT_THAT(os.stdout_lines(), Contains("[VERSION] Updating local version to: 1.1"));
  EXPECT_EQ(window->version_label->text(), "Version: 1.1");
  EXPECT_EQ(click_and_see(), Target::launch);
}

TEST_F(Controller, TheWaitEndsOnTheFirstTickAfterTheReport) {
  reach_hashing_after_update();
  ASSERT_TRUE(wait_until([&] { return window->full_check->text() == "START"; }, 2000));
  EXPECT_EQ(window->progress->format(), "Ready to launch");
}

TEST_F(Controller, WithoutAPublishedVersionTheLocalOneStays) {
  reach_hashing_after_update();
  set_versions(Json(), QByteArray("1.0"));
  ASSERT_TRUE(generation_reported());
  os.clear_record();
  window->check_hashes_ready();
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
  EXPECT_THAT(os.stdout_lines(), Contains("[VERSION] No remote version available, skipping update"));
  expect_button(READY);
}

TEST_F(Controller, FailedGenerationAfterAnUpdateStoresNothing) {
  break_a_covered_file();
  reach_hashing_after_update();
  ASSERT_TRUE(generation_reported());
  ASSERT_EQ(window->generation_outcome.state, GenerationOutcome::State::failed);
  window->check_hashes_ready();
  EXPECT_FALSE(window->wait_timer->isActive());
  EXPECT_FALSE(window->dots_timer->isActive());
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
  expect_button(IDLE_BUTTON);
  EXPECT_THAT(window->progress->format().toStdString(), StartsWith("Error: broken.dll: "));
  EXPECT_EQ(window->progress->styleSheet(), faces::PROGRESS_ERROR);
  EXPECT_EQ(click_and_see(), Target::check);
}

// false: the verification refuses; true: the verification passes and the start fails
class RefusedLaunch : public Controller, public ::testing::WithParamInterface<bool> {};

TEST_P(RefusedLaunch, RestoresFullCheckOverTheBarAndKeepsTheTooltip) {
  write_file("main.exe", "game");
  click();  // the manifest alone, then START
  ASSERT_TRUE(wait_until([&] { return window->full_check->text() == "START"; }));
  const bool verification_passes = GetParam();
  if (!verification_passes) write_file("update_hashes.json", R"({"main.exe": "0"})");
  os.failing["CreateProcessW"] = {193, "%1 is not a valid Win32 application."};
  QString face_while_box_open;
  boxes.while_open = [&] {
    face_while_box_open = window->full_check->text() + (window->full_check->isEnabled() ? "+" : "-");
  };
  click();
  EXPECT_TRUE(os.children().empty());
  EXPECT_TRUE(window->game_procs.empty());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, verification_passes
                                     ? "Failed to start main.exe\n%1 is not a valid Win32 application."
                                     : "File modified:\nmain.exe");
  EXPECT_EQ(face_while_box_open, "WAIT-");
  expect_button({"FULL CHECK", true, faces::BUTTON_DARK, "Launch the game"});
  expect_bar({"PRESS THE FULL CHECK BUTTON", 100, faces::PROGRESS_WORKING});
  EXPECT_EQ(click_and_see(), Target::check);
}

INSTANTIATE_TEST_SUITE_P(VerificationOrStart, RefusedLaunch, ::testing::Bool());

TEST_F(Controller, StartedGameHidesTheWindowAndOffersStartAgainAfterFiveSeconds) {
  make_client_ready();
  write_file("main.exe", "game");
  window->show();
  click();
  click();
  EXPECT_EQ(os.children().size(), 1u);
  EXPECT_FALSE(window->isVisible());
  expect_button({"WAIT", false, faces::BUTTON_GREY, "Launch the game"});
  expect_bar(IDLE_BAR);
  EXPECT_FALSE(wait_until([&] { return window->full_check->text() == "START"; }, 4500));
  ASSERT_TRUE(wait_until([&] { return window->full_check->text() == "START"; }, 1500));
  expect_button(READY);
  click();
  EXPECT_EQ(os.children().size(), 2u);
  EXPECT_EQ(window->game_procs.size(), 2u);
}

}  // namespace
}  // namespace kelvanor
