// The process entry with the fake platform: each case runs the whole start-up in this
// process, which creates and ends its own application object every time.
#include "app/startup.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/dbg.h"
#include "fake_platform.h"
#include "recording_boxes.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ASSERT_TRUE(folder.isValid());
    previous = QDir::currentPath();
    QDir::setCurrent(folder.path());
    set_dbg_platform(&os);
  }
  void TearDown() override {
    set_dbg_platform(nullptr);
    QDir::setCurrent(previous);
  }

  int start(std::vector<std::string> arguments = {"Launcher.exe"}) {
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    StartupDeps deps;
    deps.launcher.platform = &os;
    deps.launcher.boxes = &boxes;
    deps.after_show = [this](Launcher& window) {
      windows_shown.push_back(window.isVisible());
      if (play) return play(window);
      QTimer::singleShot(0, &window, &QWidget::close);
    };
    return run_startup(argc, argv.data(), deps);
  }

  QTemporaryDir folder;
  QString previous;
  testing::FakePlatform os;
  testing::RecordingBoxes boxes;
  std::vector<bool> windows_shown;
  // what happens once the window is up, instead of closing it at once
  std::function<void(Launcher&)> play;
};

TEST_F(Startup, NotElevatedAsksForTheRestartWithEveryArgumentAndEnds) {
  os.admin = false;
  EXPECT_EQ(start({R"(C:\Games\K\Launcher.exe)", "--x", "two words"}), 0);
  EXPECT_THAT(
      os.calls(),
      ElementsAre(
          "IsUserAnAdmin", "IsUserAnAdmin",
          R"(ShellExecuteW(runas, C:\Games\Kelvanor\Launcher.exe, "C:\Games\K\Launcher.exe" "--x" "two words", 1))"));
  EXPECT_THAT(windows_shown, IsEmpty());
  EXPECT_THAT(os.stdout_lines(), IsEmpty());
}

// Windows can end the application while the window waits hidden in the tray (a close
// sent to the tray icon's window by taskkill or an installer): the window's shutdown runs
// all the same, so the games end and the hotkey is released.
TEST_F(Startup, AnApplicationEndWhileTheWindowIsHiddenRunsTheWindowsShutdown) {
  play = [](Launcher& window) {
    window.hide();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  };
  EXPECT_EQ(start(), 0);
  EXPECT_THAT(os.stdout_lines(), Contains(::testing::StartsWith("[HK] UnregisterHotKey ret=")));
  EXPECT_THAT(os.registered_hotkeys(), IsEmpty());
}

TEST_F(Startup, SecondInstanceRaisesTheFirstWindowAndEndsWithoutOne) {
  os.mutex_last_error = platform::ALREADY_EXISTS_ERROR;
  os.windows = {{42, "Kelvanor Launcher", true}};
  EXPECT_EQ(start(), 0);
  EXPECT_THAT(os.stdout_lines(), Contains("[MUTEX] Existing launcher brought to front"));
  EXPECT_THAT(os.calls(), Contains("SetWindowPos(42, HWND_NOTOPMOST)"));
  EXPECT_THAT(windows_shown, IsEmpty());
  EXPECT_THAT(boxes.shown, IsEmpty());
}

TEST_F(Startup, SecondInstanceWithoutAVisibleWindowWarnsAndEnds) {
  os.mutex_last_error = platform::ALREADY_EXISTS_ERROR;
  os.windows = {{42, "Kelvanor Launcher", false}};  // hidden in the tray
  EXPECT_EQ(start(), 0);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, "warning");
  EXPECT_FALSE(boxes.shown[0].had_parent);
  EXPECT_EQ(boxes.shown[0].title, "Kelvanor Launcher");
  EXPECT_EQ(boxes.shown[0].text,
            "The launcher is already running but minimized to the system tray.\n\n"
            "Please check your system tray icons in the taskbar.");
  EXPECT_THAT(windows_shown, IsEmpty());
  EXPECT_THAT(os.stdout_lines(), Not(Contains("[MUTEX] Existing launcher brought to front")));
}

TEST_F(Startup, SecondInstanceWhoseRaiseFailsLogsTheErrorAndWarns) {
  os.mutex_last_error = platform::ALREADY_EXISTS_ERROR;
  os.windows = {{42, "Kelvanor Launcher", true}};
  os.failing["BringWindowToTop"] = {5, "Access is denied."};
  EXPECT_EQ(start(), 0);
  EXPECT_THAT(os.stdout_lines(),
              Contains("[MUTEX] Error finding existing launcher: BringWindowToTop failed with "
                       "error 5: Access is denied."));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "Kelvanor Launcher");
  EXPECT_THAT(windows_shown, IsEmpty());
}

TEST_F(Startup, OnlyLauncherShowsItsWindowRaisesItAndEndsWithTheLoop) {
  os.windows = {{77, "Kelvanor Launcher", true}};
  os.failing["SetForegroundWindow"] = {5, "Access is denied."};  // ignored without a line
  EXPECT_EQ(start(), 0);
  EXPECT_THAT(windows_shown, ElementsAre(true));
  EXPECT_THAT(os.calls(), Contains("CreateMutex(QuellhavenMutex20250022)"));
  EXPECT_THAT(os.calls(), Contains("ShowWindow(77, 1)"));
  // the raise failed without a line of its own
  EXPECT_EQ(os.stdout_lines().front(), "[ADMIN] Running with admin privileges");
  EXPECT_THAT(os.stdout_text(), Not(::testing::HasSubstr("SetForegroundWindow")));
  EXPECT_THAT(boxes.shown, IsEmpty());
}

std::vector<std::string> qt_warnings;

void record_qt_warning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg) qt_warnings.push_back(text.toStdString());
}

// Qt scales for the screen only when told so before the application exists; told later,
// it warns and stays unscaled.
TEST_F(Startup, TheApplicationScalesForTheScreenFromItsStart) {
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, false);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, false);
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  qt_warnings.clear();
  const QtMessageHandler previous_handler = qInstallMessageHandler(record_qt_warning);
  bool scaling = false;
  bool sharp_pixmaps = false;
  Qt::HighDpiScaleFactorRoundingPolicy rounding = Qt::HighDpiScaleFactorRoundingPolicy::Unset;
  play = [&](Launcher& window) {
    scaling = QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling);
    sharp_pixmaps = QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps);
    rounding = QGuiApplication::highDpiScaleFactorRoundingPolicy();
    QTimer::singleShot(0, &window, &QWidget::close);
  };
  EXPECT_EQ(start(), 0);
  qInstallMessageHandler(previous_handler);
  EXPECT_TRUE(scaling);
  EXPECT_TRUE(sharp_pixmaps);
  EXPECT_EQ(rounding, Qt::HighDpiScaleFactorRoundingPolicy::Round);
  EXPECT_THAT(qt_warnings, Not(Contains(::testing::HasSubstr("must be set before"))));
}

}  // namespace
}  // namespace kelvanor
