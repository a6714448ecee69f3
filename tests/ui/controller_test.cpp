// The controller's transitions on a real game folder, with the HTTPS test server as the
// launcher host: each test walks from one state to the next and checks both faces.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <gmock/gmock.h>
#include <optional>

#include "check_and_launch_peer.h"
#include "game/game_processes.h"
#include "served_launcher_fixture.h"
#include "system_fixtures.h"
#include "ui/check_and_launch.h"
#include "ui/faces.h"

namespace kelvanor {
namespace {

using testing::click_handlers;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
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
    EXPECT_EQ(full_check()->text(), face.text);
    EXPECT_EQ(full_check()->isEnabled(), face.enabled);
    EXPECT_EQ(full_check()->styleSheet(), face.style);
    EXPECT_EQ(full_check()->toolTip(), face.tooltip);
    EXPECT_EQ(click_handlers(full_check()), 1);
  }

  void expect_bar(const BarFace& face) {
    EXPECT_EQ(progress()->format(), face.text);
    EXPECT_EQ(progress()->value(), face.value);
    EXPECT_EQ(progress()->styleSheet(), face.style);
  }

  // Which handler the click reaches, told by what it does first: the check reads the
  // versions, the launch verifies the manifest. The folder is set up so that neither
  // starts background work; this click moves the state on, so it comes last.
  Target click_and_see() {
    set_versions("1.0", QByteArray("1.0"));
    write_file("update_hashes.json", R"({"gone.dll": "0"})");
    const int checks = version_checks();
    const std::size_t boxes_before = boxes.shown.size();
    full_check()->setEnabled(true);
    click();
    // the verification runs in the background: its box comes once it is done
    wait_until([&] { return version_checks() > checks || boxes.shown.size() > boxes_before; });
    const bool checked = version_checks() > checks;
    const bool verified = boxes.shown.size() > boxes_before;
    EXPECT_NE(checked, verified);
    return checked ? Target::check : Target::launch;
  }

  // The paths asked of the host since the mark, in order.
  std::vector<std::string> asked_since(std::size_t mark) {
    std::vector<std::string> paths;
    const auto received = server->requests();
    for (std::size_t i = mark; i < received.size(); ++i) paths.push_back(received[i]["path"]);
    return paths;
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

  void click() { emit full_check()->clicked(); }

  // The check of a ready client verifies its files in the background before START.
  bool check_ready_client() {
    return wait_until([&] { return full_check()->text() == "START"; });
  }

  testing::CheckAndLaunchPeer peer() { return {feature<CheckAndLaunch>()}; }

  // A download that hangs until the test is over, so that the state stays put.
  void start_hanging_download() {
    server->route({{"path", "/update/update.zip"}, {"stall_before_seconds", 30}, {"body", ""}});
    set_versions("1.1", QByteArray("1.0"));
    click();
  }

  // The download's completion report, over a download that never ends by itself.
  void reach_hashing_after_update() {
    start_hanging_download();
    peer().on_update_ready();
  }

  bool generation_reported() {
    return wait_until([&] {
      return peer().generation_state() != testing::CheckAndLaunchPeer::Generation::pending;
    });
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

TEST_F(Controller, ReadyClientIsVerifiedThenTurnsIntoStartWithTheBarAsItWas) {
  make_client_ready();
  write_file("main.exe", "game");
  write_file("update_hashes.json", R"({"main.exe": "c8d46d341bea4fd5bff866a65ff8aea9"})");
  const std::size_t mark = server->requests().size();
  click();
  expect_button(WAITING);
  expect_bar({"Verifying the game files...", 0, faces::PROGRESS_WORKING});
  ASSERT_TRUE(check_ready_client());
  EXPECT_THAT(asked_since(mark), ::testing::IsEmpty());
  expect_button(READY);
  expect_bar(IDLE_BAR);
  EXPECT_FALSE(QFile::exists("update.zip"));
  EXPECT_EQ(click_and_see(), Target::launch);
}

TEST_F(Controller, EqualVersionsWithoutManifestGenerateItAlone) {
  write_file("main.exe", "game");
  const std::size_t mark = server->requests().size();
  click();
  EXPECT_THAT(os.stdout_lines(),
              Contains("[VERSION] Versions match but hashes missing - generating hashes"));
  expect_button(WAITING);
  expect_bar(HASHING);
  ASSERT_TRUE(wait_until([&] { return full_check()->text() == "START"; }));
  expect_button(READY);
  expect_bar(READY_BAR);
  EXPECT_EQ(read_file("update_hashes.json"),
            "{\r\n  \"main.exe\": \"c8d46d341bea4fd5bff866a65ff8aea9\"\r\n}");
  EXPECT_THAT(asked_since(mark), ::testing::IsEmpty());
  EXPECT_EQ(click_and_see(), Target::launch);
}

TEST_F(Controller, FailedGenerationShowsTheErrorAndOffersTheCheckAgain) {
  break_a_covered_file();
  click();
  ASSERT_TRUE(wait_until([&] { return full_check()->isEnabled(); }));
  expect_button(IDLE_BUTTON);
  EXPECT_THAT(progress()->format().toStdString(), StartsWith("Error: broken.dll: "));
  EXPECT_EQ(progress()->value(), 100);
  EXPECT_EQ(progress()->styleSheet(), faces::PROGRESS_ERROR);
  EXPECT_FALSE(QFile::exists("update_hashes.json"));
  EXPECT_EQ(click_and_see(), Target::check);
}

TEST_F(Controller, EqualVersionsWithAnEmptyManifestDownloadTheUpdate) {
  write_file("update_hashes.json", "");
  const std::size_t mark = server->requests().size();
  click();
  ASSERT_TRUE(wait_until([&] { return full_check()->isEnabled(); }));
  // the host publishes no index: the package is asked for as it always was
  EXPECT_THAT(asked_since(mark),
              ::testing::ElementsAre("/update/index.json", "/update/update.zip"));
  EXPECT_EQ(progress()->format(), "Error: File not found (HTTP 404)");
}

TEST_F(Controller, DownloadShowsPercentagesAndExtractionSteps) {
  start_hanging_download();
  expect_button(WAITING);
  expect_bar(DOWNLOADING);

  peer().set_download_percentage(40);
  peer().set_download_percentage(150);  // more than announced: ignored
  expect_bar({"Downloading update... (%p%)", 40, faces::PROGRESS_WORKING});
  EXPECT_EQ(progress()->text(), "Downloading update... (40%)");

  peer().update_extract_progress(50, "Data/Local/%1.bmd");
  expect_button(WAITING);
  expect_bar({"Extracting: Data/Local/%1.bmd (50%)", 50, faces::PROGRESS_WORKING});
}

TEST_F(Controller, DownloadFailureKeepsWaitButLetsTheNextClickCheckAgain) {
  server->route({{"path", "/update/update.zip"}, {"status", 403}, {"body", "no"}});
  set_versions("1.1", QByteArray("1.0"));
  click();
  ASSERT_TRUE(wait_until([&] { return full_check()->isEnabled(); }));
  EXPECT_EQ(peer().last_error(), "Error: File not found (HTTP 403)");
  expect_button({"WAIT", true, faces::BUTTON_GREY, ""});
  expect_bar({"Error: File not found (HTTP 403)", 100, faces::PROGRESS_ERROR});

  start_hanging_download();
  expect_bar(DOWNLOADING);
  expect_button(WAITING);
}

TEST_F(Controller, ADownloadFailureIsWordedInTheLanguageOfTheMomentItIsShown) {
  write_file("Launcher/lang/bg.json", u8R"({"Error": "Грешка"})");
  // late enough that the switch below is applied first
  server->route({{"path", "/update/update.zip"},
                 {"stall_before_seconds", 0.5},
                 {"status", 403},
                 {"body", "no"}});
  set_versions("1.1", QByteArray("1.0"));
  click();
  window->set_language("BG");
  ASSERT_TRUE(wait_until([&] { return full_check()->isEnabled(); }));
  const QString shown = QString::fromUtf8(u8"Грешка: File not found (HTTP 403)");
  EXPECT_EQ(peer().last_error(), shown);
  expect_bar({shown, 100, faces::PROGRESS_ERROR});
}

TEST_F(Controller, WaitAfterAnUpdateAnimatesDotsUntilTheManifestIsWritten) {
  reach_hashing_after_update();
  expect_button(WAITING);
  expect_bar({"Creating file hashes... Please wait", 100, faces::PROGRESS_WORKING});
  EXPECT_TRUE(child<QTimer>("dots_timer")->isActive());
  // no report is taken before the event loop runs again
  for (const char* stops : {".", "..", "...", "", "."}) {
    peer().animate_dots();
    EXPECT_EQ(progress()->format(), QString("Creating file hashes... Please wait") + stops);
  }
  // a whole manifest on disk does not end the wait: only the generation's report does
  write_file("update_hashes.json", "{}");
  peer().check_hashes_ready();
  expect_button(WAITING);
  EXPECT_EQ(progress()->format(), "Creating file hashes... Please wait.");
  ASSERT_TRUE(generation_reported());
}

TEST_F(Controller, CompletedGenerationAfterAnUpdateStoresTheVersion) {
  reach_hashing_after_update();
  ASSERT_TRUE(generation_reported());
  ASSERT_EQ(peer().generation_state(), testing::CheckAndLaunchPeer::Generation::completed);
  expect_button(READY);
  expect_bar(READY_BAR);
  EXPECT_FALSE(child<QTimer>("dots_timer")->isActive());
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.1");
  EXPECT_THAT(os.stdout_lines(), Contains("[VERSION] Remote version from API: 1.1"));
  EXPECT_THAT(os.stdout_lines(), Contains("[VERSION] Updating local version to: 1.1"));
  EXPECT_EQ(child<QLabel>("version_label")->text(), "Version: 1.1");
  EXPECT_EQ(click_and_see(), Target::launch);
}

TEST_F(Controller, WithoutAPublishedVersionTheLocalOneStays) {
  reach_hashing_after_update();
  set_versions(Json(), QByteArray("1.0"));
  ASSERT_TRUE(generation_reported());
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
  EXPECT_THAT(os.stdout_lines(),
              Contains("[VERSION] No remote version available, skipping update"));
  expect_button(READY);
}

TEST_F(Controller, FailedGenerationAfterAnUpdateStoresNothing) {
  break_a_covered_file();
  reach_hashing_after_update();
  ASSERT_TRUE(generation_reported());
  ASSERT_EQ(peer().generation_state(), testing::CheckAndLaunchPeer::Generation::failed);
  EXPECT_FALSE(child<QTimer>("dots_timer")->isActive());
  EXPECT_EQ(read_file("Launcher/version.txt"), "1.0");
  expect_button(IDLE_BUTTON);
  EXPECT_THAT(progress()->format().toStdString(), StartsWith("Error: broken.dll: "));
  EXPECT_EQ(progress()->styleSheet(), faces::PROGRESS_ERROR);
  EXPECT_EQ(click_and_see(), Target::check);
}

// false: the verification refuses; true: the verification passes and the start fails
class RefusedLaunch : public Controller, public ::testing::WithParamInterface<bool> {};

TEST_P(RefusedLaunch, RestoresFullCheckOverTheBarAndKeepsTheTooltip) {
  write_file("main.exe", "game");
  click();  // the manifest alone, then START
  ASSERT_TRUE(wait_until([&] { return full_check()->text() == "START"; }));
  const bool verification_passes = GetParam();
  if (!verification_passes) write_file("update_hashes.json", R"({"main.exe": "0"})");
  os.failing["CreateProcessW"] = {193, "%1 is not a valid Win32 application."};
  QString face_while_box_open;
  boxes.while_open = [&] {
    face_while_box_open = full_check()->text() + (full_check()->isEnabled() ? "+" : "-");
  };
  click();
  // the face while the verification runs in the background
  expect_button({"WAIT", false, faces::BUTTON_GREY, "Launch the game"});
  ASSERT_TRUE(wait_until([&] { return !boxes.shown.empty(); }));
  EXPECT_TRUE(os.children().empty());
  EXPECT_TRUE(feature<GameProcesses>().game_procs().empty());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            verification_passes ? "Failed to start main.exe\n%1 is not a valid Win32 application."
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
  ASSERT_TRUE(check_ready_client());
  click();
  ASSERT_TRUE(wait_until([&] { return os.children().size() == 1u; }));
  EXPECT_FALSE(window->isVisible());
  ASSERT_EQ(boxes.tray_messages.size(), 1u);
  EXPECT_EQ(boxes.tray_messages[0].title, "Launcher minimized");
  EXPECT_EQ(boxes.tray_messages[0].text, "Your launcher has been minimized to tray.");
  EXPECT_EQ(boxes.tray_messages[0].icon, QSystemTrayIcon::Information);
  EXPECT_EQ(boxes.tray_messages[0].milliseconds, 5000);
  expect_button({"WAIT", false, faces::BUTTON_GREY, "Launch the game"});
  expect_bar(IDLE_BAR);
  EXPECT_FALSE(wait_until([&] { return full_check()->text() == "START"; }, 4500));
  ASSERT_TRUE(wait_until([&] { return full_check()->text() == "START"; }, 1500));
  expect_button(READY);
  click();
  ASSERT_TRUE(wait_until([&] { return os.children().size() == 2u; }));
  EXPECT_EQ(feature<GameProcesses>().game_procs().size(), 2u);
  EXPECT_EQ(boxes.tray_messages.size(), 2u);
}

TEST_F(Controller, WithoutATrayIconTheGameStartsAndNoMessageIsShown) {
  make_client_ready();
  write_file("main.exe", "game");
  window->show();
  child<QSystemTrayIcon>("tray_icon")->hide();
  click();
  ASSERT_TRUE(check_ready_client());
  click();
  ASSERT_TRUE(wait_until([&] { return os.children().size() == 1u; }));
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(boxes.tray_messages.empty());
}

// The window closes while a job's report waits in the queue: the close comes just before
// the report is applied, and the report then changes nothing and starts nothing.
class CloseBeforeTheReport : public QObject {
 public:
  CloseBeforeTheReport(QObject& controller, QWidget& window, std::function<void()> at_close)
      : controller_(controller), window_(window), at_close_(std::move(at_close)) {
    qApp->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!closed && watched == &controller_ && event->type() == QEvent::MetaCall) {
      closed = true;
      window_.close();
      at_close_();
      qApp->removeEventFilter(this);
    }
    return false;
  }
  bool closed = false;

 private:
  QObject& controller_;
  QWidget& window_;
  std::function<void()> at_close_;
};

enum class Running { verification, generation, download };

class CloseDuringAJob : public Controller, public ::testing::WithParamInterface<Running> {};

TEST_P(CloseDuringAJob, NoLaterReportChangesTheFacesOrStartsTheGame) {
  write_file("main.exe", "game");
  switch (GetParam()) {
    case Running::verification:
      make_client_ready();
      click();
      ASSERT_TRUE(check_ready_client());
      break;
    case Running::generation:
      break;  // both versions absent, no manifest
    case Running::download:
      server->route({{"path", "/update/update.zip"}, {"status", 403}, {"body", "no"}});
      set_versions("1.1", QByteArray("1.0"));
      break;
  }
  window->show();
  QString button, bar;
  CloseBeforeTheReport closing(feature<CheckAndLaunch>(), *window, [&] {
    button = full_check()->text();
    bar = progress()->format();
  });
  click();
  ASSERT_TRUE(wait_until([&] { return closing.closed; }));
  QApplication::processEvents();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(os.children().empty());
  EXPECT_TRUE(feature<GameProcesses>().game_procs().empty());
  EXPECT_EQ(full_check()->text(), button);
  EXPECT_FALSE(full_check()->isEnabled());
  EXPECT_EQ(progress()->format(), bar);
}

INSTANTIATE_TEST_SUITE_P(Jobs, CloseDuringAJob,
                         ::testing::Values(Running::verification, Running::generation,
                                           Running::download),
                         [](const auto& info) {
                           switch (info.param) {
                             case Running::verification:
                               return std::string("verification");
                             case Running::generation:
                               return std::string("generation");
                             case Running::download:
                               return std::string("download");
                           }
                           return std::string();
                         });

// What the bar shows for texts that come from outside: exactly that text.
enum class Report { extraction, generation_failure };

struct BarText {
  const char* name;
  Report report;
  const char* given;  // the member name, or the failure's message
  const char* shown;
};

class ProgressText : public Controller, public ::testing::WithParamInterface<BarText> {};

TEST_P(ProgressText, ShowsMemberNamesAndFailuresAsTheyAre) {
  const BarText& c = GetParam();
  start_hanging_download();
  peer().set_download_percentage(40);
  switch (c.report) {
    case Report::extraction:
      peer().update_extract_progress(50, c.given);
      break;
    case Report::generation_failure:
      peer()._on_hash_generation_error(c.given);
      break;
  }
  EXPECT_EQ(progress()->text(), c.shown);
  EXPECT_EQ(progress()->format(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ProgressText,
    ::testing::Values(BarText{"member_plain", Report::extraction, "Data/50_50_100.dll",
                              "Extracting: Data/50_50_100.dll (50%)"},
                      BarText{"member_with_placeholders", Report::extraction, "Data/%p_%v_%m.dll",
                              "Extracting: Data/%p_%v_%m.dll (50%)"},
                      BarText{"member_with_doubled_percent", Report::extraction, "100%%p.txt",
                              "Extracting: 100%%p.txt (50%)"},
                      BarText{"member_ending_in_percent", Report::extraction, "Data/%",
                              "Extracting: Data/% (50%)"},
                      BarText{"member_with_argument_marker", Report::extraction, "Data/%1.bmd",
                              "Extracting: Data/%1.bmd (50%)"},
                      BarText{"generation_failure", Report::generation_failure,
                              "Data/%p.dll: Permission denied",
                              "Error: Data/%p.dll: Permission denied"},
                      BarText{"generation_failure_all_markers", Report::generation_failure,
                              "%m %v %p %%", "Error: %m %v %p %%"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Controller, OnlyTheDownloadFaceFillsInItsPercentage) {
  start_hanging_download();
  peer().set_download_percentage(40);
  EXPECT_EQ(progress()->text(), "Downloading update... (40%)");
  peer().update_extract_progress(50, "Data/%p.dll");
  EXPECT_EQ(progress()->text(), "Extracting: Data/%p.dll (50%)");
}

}  // namespace
}  // namespace kelvanor
