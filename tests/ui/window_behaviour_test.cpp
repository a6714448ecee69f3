// Dragging by free areas, the tray icon, and the order of the shutdown.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <gmock/gmock.h>

#include "game/game_processes.h"
#include "game/hotkey.h"
#include "launcher_fixture.h"

namespace kelvanor {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// The window, with the platform's system move counted instead of made.
class MoveProbe : public Launcher {
 public:
  using Launcher::Launcher;
  int moves = 0;

 protected:
  void begin_system_move() override { ++moves; }
};

class FancyButton : public QPushButton {};

class Dragging : public testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    probe = &build<MoveProbe>();
    probe->show();
    QApplication::processEvents();
  }

  QPoint centre_of(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

  void mouse(QEvent::Type type, QPoint global, Qt::MouseButton button = Qt::LeftButton) {
    const QPoint local = probe->mapFromGlobal(global);
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
    QApplication::sendEvent(probe, &event);
  }

  // A press at the point, then a move to the right by `distance`.
  int drag(QPoint at, int distance, Qt::MouseButton button = Qt::LeftButton) {
    const int before = probe->moves;
    mouse(QEvent::MouseButtonPress, at, button);
    mouse(QEvent::MouseMove, at + QPoint(distance, 0), button);
    return probe->moves - before;
  }

  // A control laid over a free part of the card, as the player would find it there.
  template <class Control>
  Control* place() {
    auto* control = new Control;
    control->setParent(child<QWidget>("container"));
    control->setGeometry(230, 120, 120, 60);
    control->show();
    control->raise();
    QApplication::processEvents();
    return control;
  }

  MoveProbe* probe = nullptr;
  const int far = QApplication::startDragDistance() + 1;
};

TEST_F(Dragging, ControlsOfEveryKindStartNoDrag) {
  std::vector<QWidget*> controls = {
      place<QPushButton>(), place<FancyButton>(),    place<QCheckBox>(),      place<QComboBox>(),
      place<QLineEdit>(),   place<QTextEdit>(),      place<QPlainTextEdit>(), place<QSlider>(),
      place<QSpinBox>(),    place<QDoubleSpinBox>(), place<QProgressBar>(),   place<QListWidget>(),
      place<QScrollArea>()};
  for (QWidget* control : controls) {
    for (QWidget* other : controls) other->setVisible(other == control);
    control->raise();
    QApplication::processEvents();
    EXPECT_FALSE(probe->_is_drag_allowed(centre_of(control))) << control->metaObject()->className();
    EXPECT_EQ(drag(centre_of(control), 3 * far), 0) << control->metaObject()->className();
    EXPECT_FALSE(probe->drag_pending());
  }
  // the window's own controls too
  for (QWidget* own : std::initializer_list<QWidget*>{
           child<QPushButton>("full_check"), child<QProgressBar>("progress"),
           child<QCheckBox>("fullscreen_cb"), child<QComboBox>("resolution"),
           child<QLineEdit>("account_input")}) {
    EXPECT_EQ(drag(centre_of(own), 3 * far), 0) << own->objectName().toStdString();
  }
}

TEST_F(Dragging, FreeAreasStartOneSystemMoveBeyondTheDragDistance) {
  for (QWidget* area :
       {probe->findChild<QWidget*>("logo"), static_cast<QWidget*>(child<QLabel>("res_label")),
        probe->findChild<QWidget*>("info_container"), probe->findChild<QWidget*>("picture")}) {
    ASSERT_NE(area, nullptr);
    const QPoint at = area->objectName() == "info_container"
                          ? area->mapToGlobal(QPoint(4, area->height() - 4))
                          : centre_of(area);
    EXPECT_TRUE(probe->_is_drag_allowed(at)) << area->objectName().toStdString();
    EXPECT_EQ(drag(at, far), 1) << area->objectName().toStdString();
    EXPECT_FALSE(probe->drag_pending());
  }
  // the empty card, in its margin
  EXPECT_EQ(drag(child<QWidget>("container")->mapToGlobal(QPoint(8, 8)), far), 1);
}

TEST_F(Dragging, AMoveOfExactlyTheDragDistanceStartsNone) {
  const QPoint card = child<QWidget>("container")->mapToGlobal(QPoint(8, 8));
  EXPECT_EQ(drag(card, QApplication::startDragDistance()), 0);
  EXPECT_TRUE(probe->drag_pending());  // still waiting
  mouse(QEvent::MouseMove, card + QPoint(far, 0));
  EXPECT_EQ(probe->moves, 1);
}

TEST_F(Dragging, ARightPressStartsNoneAndAReleaseClearsAPendingDrag) {
  const QPoint card = child<QWidget>("container")->mapToGlobal(QPoint(8, 8));
  EXPECT_EQ(drag(card, 3 * far, Qt::RightButton), 0);
  mouse(QEvent::MouseButtonPress, card);
  EXPECT_TRUE(probe->drag_pending());
  mouse(QEvent::MouseButtonRelease, card);
  EXPECT_FALSE(probe->drag_pending());
  mouse(QEvent::MouseMove, card + QPoint(3 * far, 0));
  EXPECT_EQ(probe->moves, 0);
}

class Tray : public testing::LauncherTest {};

TEST_F(Tray, AClickOrADoubleClickBringsTheWindowBackAndOtherReasonsDoNot) {
  build();
  os.windows = {{77, "Kelvanor Launcher", true}};
  struct Reason {
    QSystemTrayIcon::ActivationReason reason;
    bool restores;
  };
  for (const Reason& r :
       {Reason{QSystemTrayIcon::Context, false}, Reason{QSystemTrayIcon::MiddleClick, false},
        Reason{QSystemTrayIcon::Unknown, false}, Reason{QSystemTrayIcon::Trigger, true},
        Reason{QSystemTrayIcon::DoubleClick, true}}) {
    window->hide();
    os.clear_record();
    window->on_tray_activated(r.reason);
    EXPECT_EQ(window->isVisible(), r.restores) << r.reason;
    const std::vector<std::string> calls = os.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ShowWindow(77, 9)"), r.restores ? 1 : 0);
  }
}

TEST_F(Tray, MenuHoldsRestoreThenExit) {
  build();
  ASSERT_NE(child<QSystemTrayIcon>("tray_icon")->contextMenu(), nullptr);
  const QList<QAction*> entries = child<QSystemTrayIcon>("tray_icon")->contextMenu()->actions();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0], child<QAction>("restore_action"));
  EXPECT_EQ(entries[0]->text(), "Restore Launcher");
  EXPECT_EQ(entries[1]->text(), "Exit");
  EXPECT_EQ(child<QSystemTrayIcon>("tray_icon")->toolTip(), "Launcher");
  EXPECT_TRUE(child<QSystemTrayIcon>("tray_icon")->isVisible());

  window->showMinimized();
  child<QAction>("restore_action")->trigger();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
}

TEST_F(Tray, AFailedRaiseIsLoggedAndTheWindowComesBackAllTheSame) {
  build();
  os.windows = {{77, "Kelvanor Launcher", true}};
  os.failing["SetForegroundWindow"] = {5, "Access is denied."};
  window->hide();
  window->show_normal_from_tray();
  EXPECT_TRUE(window->isVisible());
  EXPECT_THAT(
      os.stdout_lines(),
      Contains("[TRAY] Error bringing window to front: SetForegroundWindow failed with error 5: "
               "Access is denied."));
}

class Shutdown : public testing::LauncherTest {};

TEST_F(Shutdown, StopsTheTimerEndsTheGamesReleasesTheHotkeyAndLeavesTheTray) {
  write_file("main.exe", "game");
  build();
  window->show();
  ASSERT_FALSE(feature<GameProcesses>().start_game_process());
  ASSERT_FALSE(feature<GameProcesses>().start_game_process());
  os.children()[1]->ignores_terminate = true;
  os.clear_record();
  child<QAction>("exit_action")->trigger();  // "Exit" in the tray menu
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(child<QTimer>("position_timer")->isActive());
  EXPECT_FALSE(child<QSystemTrayIcon>("tray_icon")->isVisible());
  std::vector<std::string> calls = os.calls();
  const std::string first = std::to_string(os.children()[0]->pid());
  const std::string second = std::to_string(os.children()[1]->pid());
  // both asked to end before one shared wait; the one that ignored it is killed; then the hotkey
  auto at = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  EXPECT_LT(at("terminate(" + first + ")"), at("terminate(" + second + ")"));
  EXPECT_LT(at("terminate(" + second + ")"), at("kill(" + second + ")"));
  EXPECT_LT(at("kill(" + second + ")"), at("UnregisterHotKey(0xF11)"));
  EXPECT_EQ(at("kill(" + first + ")"), static_cast<long>(calls.size()));  // it had ended
  EXPECT_THAT(os.stdout_lines(), Contains("[HK] UnregisterHotKey ret=1, last_error=0"));
}

TEST_F(Shutdown, WithoutGamesOrHotkeyTheCloseStillCompletes) {
  os.hotkey_result = {false, 1409};
  build();
  window->show();
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(child<QSystemTrayIcon>("tray_icon")->isVisible());
  EXPECT_THAT(os.stdout_lines(), Contains("[HK] Unregister skipped: hotkey was not registered"));
}

}  // namespace
}  // namespace kelvanor
