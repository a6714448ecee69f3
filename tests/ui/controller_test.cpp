// The controller's transitions, driven through the stand-in services: each test walks
// from one state to the next and checks both faces in full.
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <gmock/gmock.h>

#include "launcher_fixture.h"
#include "ui/faces.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using testing::click_handlers;
using testing::wait_until;

enum class Target { check, launch };

struct ButtonFace {
  QString text;
  bool enabled;
  QString style;
  Target target;
  QString tooltip;
};

struct BarFace {
  QString text;
  int value;
  QString style;
};

const ButtonFace IDLE_BUTTON{"FULL CHECK", true, faces::BUTTON_DARK, Target::check, ""};
const ButtonFace WAITING{"WAIT", false, faces::BUTTON_GREY, Target::check, ""};
const ButtonFace READY{"START", true, faces::BUTTON_GREEN, Target::launch, "Launch the game"};
const BarFace IDLE_BAR{"PRESS THE FULL CHECK BUTTON", 0, faces::PROGRESS_IDLE};
const BarFace HASHING{"Creating file hashes... Please wait", 0, faces::PROGRESS_WORKING};
const BarFace READY_BAR{"Ready to launch", 100, faces::PROGRESS_WORKING};

class Controller : public testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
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

  // Which handler the click reaches, told by the service it asks first. This click
  // moves the state on, so it comes last in a test.
  Target click_and_see() {
    // a ready client and a refused verification keep either target from starting work
    make_client_ready();
    services.verify_passes = false;
    const int checks = version_checks(), verifications = services.verifications;
    window->full_check->setEnabled(true);
    click();
    EXPECT_NE(version_checks() > checks, services.verifications > verifications);
    return version_checks() > checks ? Target::check : Target::launch;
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

  void start_downloading() {
    set_versions("1.1", QByteArray("1.0"));
    click();
    ASSERT_TRUE(wait_until([&] { return services.downloads == 1; }));
  }

  void reach_hashing_after_update() {
    start_downloading();
    services.generation_error.reset();
    window->on_update_ready();
    ASSERT_TRUE(wait_until([&] { return services.generations == 1; }));
  }
};

TEST_F(Controller, StartsIdle) {
  expect_button(IDLE_BUTTON);
  expect_bar(IDLE_BAR);
  EXPECT_EQ(click_and_see(), Target::check);
}

TEST_F(Controller, ReadyClientTurnsIntoStartAndLeavesTheBarAlone) {
  make_client_ready();
  click();
  EXPECT_EQ(services.downloads + services.generations, 0);
  expect_button(READY);
  expect_bar(IDLE_BAR);
  EXPECT_EQ(click_and_see(), Target::launch);
}

TEST_F(Controller, EqualVersionsWithoutManifestGenerateItAlone) {
  click();
  EXPECT_THAT(os.stdout_lines(), Contains("[VERSION] Versions match but hashes missing - generating hashes"));
  expect_button(WAITING);
  expect_bar(HASHING);
  ASSERT_TRUE(wait_until([&] { return window->full_check->text() == "START"; }));
  expect_button(READY);
  expect_bar(READY_BAR);
  EXPECT_EQ(services.downloads, 0);
  EXPECT_EQ(click_and_see(), Target::launch);
}

TEST_F(Controller, FailedGenerationShowsTheErrorAndOffersTheCheckAgain) {
  services.generation_error = QString("disk full");
  click();
  ASSERT_TRUE(wait_until([&] { return window->full_check->isEnabled(); }));
  expect_button(IDLE_BUTTON);
  expect_bar({"Error: disk full", 100, faces::PROGRESS_ERROR});
  EXPECT_EQ(click_and_see(), Target::check);
}

TEST_F(Controller, EqualVersionsWithAManifestOnDiskDownloadTheUpdate) {
  QFile manifest("update_hashes.json");
  ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
  manifest.close();
  click();
  ASSERT_TRUE(wait_until([&] { return services.downloads == 1; }));
  EXPECT_EQ(services.generations, 0);
}

TEST_F(Controller, DownloadShowsPercentagesAndExtractionSteps) {
  start_downloading();
  expect_button(WAITING);
  expect_bar({"Downloading update... (%p%)", 0, faces::PROGRESS_WORKING});

  window->set_download_percentage(40);
  window->set_download_percentage(150);  // more than announced: ignored
  expect_bar({"Downloading update... (%p%)", 40, faces::PROGRESS_WORKING});
  EXPECT_EQ(window->progress->text(), "Downloading update... (40%)");

  window->update_extract_progress(50, "Data/Local/%1.bmd");
  expect_button(WAITING);
  expect_bar({"Extracting: Data/Local/%1.bmd (50%)", 50, faces::PROGRESS_WORKING});
}

TEST_F(Controller, ReportsFromTheWorkerThreadApplyInPostingOrder) {
  services.download = [](Launcher& w) {
    for (int p : {10, 60, 100}) w.post_download_percentage(p);
    w.post_extract_step(50, "main.exe");
    w.post_extract_step(100, "Data/");
    w.post_update_ready();
  };
  start_downloading();
  ASSERT_TRUE(wait_until([&] { return services.generations == 1; }));
  expect_button(WAITING);
  expect_bar({"Creating file hashes... Please wait", 100, faces::PROGRESS_WORKING});
  EXPECT_TRUE(window->dots_timer->isActive());
  EXPECT_TRUE(window->wait_timer->isActive());
}

TEST_F(Controller, DownloadFailureKeepsWaitButLetsTheNextClickCheckAgain) {
  services.download = [](Launcher& w) { w.post_download_failure("File not found (HTTP 404)"); };
  start_downloading();
  ASSERT_TRUE(wait_until([&] { return window->full_check->isEnabled(); }));
  EXPECT_EQ(window->last_error_text, "Error: File not found (HTTP 404)");
  expect_button({"WAIT", true, faces::BUTTON_GREY, Target::check, ""});
  expect_bar({"Error: File not found (HTTP 404)", 100, faces::PROGRESS_ERROR});

  services.download = [](Launcher&) {};
  click();
  ASSERT_TRUE(wait_until([&] { return services.downloads == 2; }));
  expect_bar({"Downloading update... (%p%)", 0, faces::PROGRESS_WORKING});
}

TEST_F(Controller, WaitAfterAnUpdateAnimatesDotsUntilTheManifestIsWritten) {
  reach_hashing_after_update();
  expect_button(WAITING);
  expect_bar({"Creating file hashes... Please wait", 100, faces::PROGRESS_WORKING});

  for (const char* stops : {".", "..", "...", "", "."}) {
    window->animate_dots();
    EXPECT_EQ(window->progress->format(), QString("Creating file hashes... Please wait") + stops);
  }
  window->generation_outcome.state = GenerationOutcome::State::pending;
  window->check_hashes_ready();
  expect_button(WAITING);
  EXPECT_TRUE(window->wait_timer->isActive());
}

TEST_F(Controller, CompletedGenerationAfterAnUpdateStoresTheVersion) {
  reach_hashing_after_update();
  ASSERT_TRUE(wait_until(
      [&] { return window->generation_outcome.state == GenerationOutcome::State::completed; }));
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

TEST_F(Controller, WithoutAPublishedVersionTheLocalOneStays) {
  reach_hashing_after_update();
  set_versions(Json(), QByteArray("1.0"));
  ASSERT_TRUE(wait_until(
      [&] { return window->generation_outcome.state == GenerationOutcome::State::completed; }));
  os.clear_record();
  window->check_hashes_ready();
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
  EXPECT_THAT(os.stdout_lines(),
              Contains("[VERSION] No remote version available, skipping update"));
  expect_button(READY);
}

TEST_F(Controller, FailedGenerationAfterAnUpdateStoresNothing) {
  services.generation_error = QString("cannot read main.exe");
  start_downloading();
  window->on_update_ready();
  ASSERT_TRUE(wait_until(
      [&] { return window->generation_outcome.state == GenerationOutcome::State::failed; }));
  window->check_hashes_ready();
  EXPECT_FALSE(window->wait_timer->isActive());
  EXPECT_FALSE(window->dots_timer->isActive());
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
  expect_button(IDLE_BUTTON);
  expect_bar({"Error: cannot read main.exe", 100, faces::PROGRESS_ERROR});
  EXPECT_EQ(click_and_see(), Target::check);
}

// false: the verification refuses; true: the verification passes and the start fails
class RefusedLaunch : public Controller, public ::testing::WithParamInterface<bool> {};

TEST_P(RefusedLaunch, RestoresFullCheckOverTheBarAndKeepsTheTooltip) {
  click();  // the manifest alone, then START
  ASSERT_TRUE(wait_until([&] { return window->full_check->text() == "START"; }));
  services.verify_passes = GetParam();
  services.start_succeeds = false;
  click();
  EXPECT_EQ(services.verifications, 1);
  EXPECT_EQ(services.starts, GetParam() ? 1 : 0);
  expect_button({"FULL CHECK", true, faces::BUTTON_DARK, Target::check, "Launch the game"});
  expect_bar({"PRESS THE FULL CHECK BUTTON", 100, faces::PROGRESS_WORKING});
  EXPECT_EQ(click_and_see(), Target::check);
}

INSTANTIATE_TEST_SUITE_P(VerificationOrStart, RefusedLaunch, ::testing::Bool());

TEST_F(Controller, StartedGameHidesTheWindowAndOffersStartAgainAfterFiveSeconds) {
  make_client_ready();
  window->show();
  click();
  click();
  EXPECT_EQ(services.starts, 1);
  EXPECT_FALSE(window->isVisible());
  expect_button({"WAIT", false, faces::BUTTON_GREY, Target::launch, "Launch the game"});
  expect_bar(IDLE_BAR);
  EXPECT_FALSE(wait_until([&] { return window->full_check->text() == "START"; }, 4500));
  ASSERT_TRUE(wait_until([&] { return window->full_check->text() == "START"; }, 1500));
  expect_button(READY);
  click();
  EXPECT_EQ(services.verifications, 2);
  EXPECT_EQ(services.starts, 2);
}

}  // namespace
}  // namespace kelvanor
