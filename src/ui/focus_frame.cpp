#include "ui/focus_frame.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

namespace kelvanor {

namespace {

const QColor FRAME_COLOUR(0x4a, 0x90, 0xe2);
constexpr int FRAME_WIDTH = 2;
// room between the control and the frame, so that the frame hides none of it
constexpr int FRAME_GAP = 2;

bool from_keyboard(Qt::FocusReason reason) {
  return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
         reason == Qt::ShortcutFocusReason;
}

}  // namespace

FocusFrame::FocusFrame(QWidget* window) : QWidget(window) {
  setObjectName("focus_frame");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  hide();
  // the dots of the news come and go, so the frame watches every widget, not a list
  qApp->installEventFilter(this);
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::FocusIn && type != QEvent::FocusOut && type != QEvent::KeyPress &&
      type != QEvent::Hide) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget == this || widget->window() != parentWidget()) return false;
  switch (type) {
    case QEvent::FocusIn: {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      // the window coming back, a list closing, or Qt passing the focus on from a control
      // that a click disabled (FULL CHECK turning into WAIT) keeps what the focus came by
      if (!left_disabled_ && from_keyboard(reason)) by_keyboard_ = true;
      if (reason == Qt::MouseFocusReason) by_keyboard_ = false;
      left_disabled_ = false;
      surround(widget);
      break;
    }
    case QEvent::FocusOut:
      left_disabled_ = !widget->isEnabled();
      if (widget == target_) hide();
      break;
    case QEvent::Hide:
      if (widget == target_) hide();
      break;
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      auto* button = qobject_cast<QPushButton*>(widget);
      if (button && button->hasFocus() && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (button->isEnabled()) button->click();
        return true;
      }
      break;
    }
    default:
      break;
  }
  return false;
}

void FocusFrame::surround(QWidget* control) {
  target_ = control;
  if (!by_keyboard_ || control == parentWidget()) {
    hide();
    return;
  }
  const int margin = FRAME_GAP + FRAME_WIDTH;
  setGeometry(QRect(control->mapTo(parentWidget(), QPoint(0, 0)), control->size())
                  .adjusted(-margin, -margin, margin, margin));
  show();
  raise();
  update();
}

void FocusFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(FRAME_COLOUR, FRAME_WIDTH));
  painter.setBrush(Qt::NoBrush);
  const qreal half = FRAME_WIDTH / 2.0;
  painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 6, 6);
}

}  // namespace kelvanor
