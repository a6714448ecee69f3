// The keyboard's way through the window: a frame around the control that the keyboard
// focused, and Enter pressing the focused button as Space does.
#pragma once

#include <QPointer>
#include <QWidget>

namespace kelvanor {

// A child of the window, drawn over the card and transparent for the mouse. It shows
// while the focus came by the keyboard, and not after a click, which shows its target.
class FocusFrame final : public QWidget {
 public:
  explicit FocusFrame(QWidget* window);

  // The control the frame surrounds, or none when it is hidden.
  QWidget* target() const { return isVisible() ? target_.data() : nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void surround(QWidget* control);

  QPointer<QWidget> target_;
  bool by_keyboard_ = false;
  bool left_disabled_ = false;  // the focus is leaving a control that was just disabled
};

}  // namespace kelvanor
