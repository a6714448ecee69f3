// The window by keyboard alone: Tab through every control with a frame around it, Enter
// and Space press buttons, and the news stand still while they are pointed at or focused.
#include <QKeyEvent>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <gmock/gmock.h>

#include "served_launcher_fixture.h"
#include "ui/focus_frame.h"

namespace kelvanor {
namespace {

using ::testing::ElementsAreArray;
using testing::wait_until;

class Keyboard : public testing::ServedLauncherTest {
 protected:
  Launcher& build_active() {
    server->route(
        {{"path", "/config.json"}, {"body", R"({"social": {"facebook": "https://fb.example/k",
                                           "discord": "https://discord.example/k"}})"}});
    write_file("Launcher/news.txt", "[1 May]\nfirst\n[2 May]\nsecond\n");
    Launcher& w = build();
    w.show();
    QApplication::setActiveWindow(&w);
    EXPECT_TRUE(wait_until([&] { return w.isActiveWindow(); }));
    return w;
  }

  static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(QApplication::focusWidget(), &up);
  }

  static std::string focused() {
    QWidget* widget = QApplication::focusWidget();
    return widget ? widget->objectName().toStdString() : "(none)";
  }

  FocusFrame& frame() const { return *child<FocusFrame>("focus_frame"); }
};

const char* const TAB_ORDER[] = {
    "windowed_cb",     "resolution",   "sound_combo",   "account_input",
    "add_account_btn", "facebook_btn", "discord_btn",   "full_check",
    "lang_combo",      "min_btn",      "close_btn",     "news_prev_btn",
    "news_dot_0",      "news_dot_1",   "news_next_btn", "fullscreen_cb"};

TEST_F(Keyboard, TabVisitsEveryControlInOrderWithAFrameAroundIt) {
  Launcher& w = build_active();
  child<QWidget>("fullscreen_cb")->setFocus(Qt::TabFocusReason);
  std::vector<std::string> visited;
  for (std::size_t i = 0; i < std::size(TAB_ORDER); ++i) {
    press(Qt::Key_Tab);
    visited.push_back(focused());
    QWidget* control = QApplication::focusWidget();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(frame().target(), control) << visited.back();
    const QRect around(frame().mapTo(&w, QPoint(0, 0)), frame().size());
    EXPECT_TRUE(around.contains(QRect(control->mapTo(&w, QPoint(0, 0)), control->size()), true))
        << visited.back();
  }
  EXPECT_THAT(visited, ElementsAreArray(TAB_ORDER));
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), "news_next_btn");
}

TEST_F(Keyboard, AClickShowsNoFrame) {
  build_active();
  child<QWidget>("account_input")->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(frame().target(), child<QWidget>("account_input"));
  child<QWidget>("full_check")->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(frame().target(), nullptr);
}

// FULL CHECK turns into WAIT, disabled, and Qt passes its focus on as a Tab would: the
// frame follows only when the keyboard had brought the focus there.
TEST_F(Keyboard, TheFocusOfADisabledButtonMovesOnWithItsFrameOnlyAfterTheKeyboard) {
  build_active();
  auto* button = child<QWidget>("full_check");
  for (const Qt::FocusReason came_by : {Qt::MouseFocusReason, Qt::TabFocusReason}) {
    button->setFocus(came_by);
    button->setEnabled(false);
    ASSERT_NE(QApplication::focusWidget(), button);
    EXPECT_EQ(frame().target() != nullptr, came_by == Qt::TabFocusReason) << came_by;
    button->setEnabled(true);
  }
}

struct KeyPress {
  const char* name;
  int key;
};

class ButtonKeys : public Keyboard, public ::testing::WithParamInterface<KeyPress> {};

TEST_P(ButtonKeys, PressTheFocusedButton) {
  Launcher& w = build_active();
  auto* slides = child<QStackedLayout>("news_content_layout");
  child<QWidget>("news_next_btn")->setFocus(Qt::TabFocusReason);
  press(GetParam().key);
  EXPECT_EQ(slides->currentIndex(), 1);

  child<QWidget>("add_account_btn")->setFocus(Qt::TabFocusReason);
  press(GetParam().key);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Please enter an account name");

  child<QWidget>("min_btn")->setFocus(Qt::TabFocusReason);
  press(GetParam().key);
  EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
}

INSTANTIATE_TEST_SUITE_P(Keys, ButtonKeys,
                         ::testing::Values(KeyPress{"return", Qt::Key_Return},
                                           KeyPress{"enter", Qt::Key_Enter},
                                           KeyPress{"space", Qt::Key_Space}),
                         [](const auto& info) { return std::string(info.param.name); });

// What holds the news: the pointer over the panel or over its dots, or the focus on
// one of their buttons.
enum class Hold { pointer_on_news, pointer_on_dots, focus_on_arrow, focus_on_dot };

struct HoldCase {
  const char* name;
  Hold hold;
};

class NewsHold : public Keyboard, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(NewsHold, StopsTheSlidesUntilItEnds) {
  build_active();
  auto* timer = child<QTimer>("news_timer");
  ASSERT_TRUE(timer->isActive());
  QWidget* pointed = nullptr;
  switch (GetParam().hold) {
    case Hold::pointer_on_news:
      pointed = child<QWidget>("news_panel");
      break;
    case Hold::pointer_on_dots:
      pointed = child<QWidget>("pagination_container");
      break;
    case Hold::focus_on_arrow:
      child<QWidget>("news_prev_btn")->setFocus(Qt::TabFocusReason);
      break;
    case Hold::focus_on_dot:
      child<QWidget>("news_dot_1")->setFocus(Qt::TabFocusReason);
      break;
  }
  if (pointed) {
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(pointed, &enter);
  }
  EXPECT_FALSE(timer->isActive());

  if (pointed) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pointed, &leave);
  } else {
    child<QWidget>("full_check")->setFocus(Qt::TabFocusReason);
  }
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 8000);
}

INSTANTIATE_TEST_SUITE_P(Holds, NewsHold,
                         ::testing::Values(HoldCase{"pointer_on_news", Hold::pointer_on_news},
                                           HoldCase{"pointer_on_dots", Hold::pointer_on_dots},
                                           HoldCase{"focus_on_arrow", Hold::focus_on_arrow},
                                           HoldCase{"focus_on_dot", Hold::focus_on_dot}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
