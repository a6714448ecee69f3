// What the missing system frame would give: dragging by free areas, the tray icon
// through which the window comes back, and the order of the shutdown.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include "base/dbg.h"
#include "platform/window_front.h"
#include "ui/check_and_launch.h"
#include "game/game_processes.h"
#include "game/hotkey.h"
#include "ui/launcher.h"
#include "ui/launcher_features.h"

namespace kelvanor {

namespace {

bool is_control(QWidget* widget) {
  return qobject_cast<QAbstractButton*>(widget) || qobject_cast<QCheckBox*>(widget) ||
         qobject_cast<QComboBox*>(widget) || qobject_cast<QLineEdit*>(widget) ||
         qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
         qobject_cast<QSlider*>(widget) || qobject_cast<QSpinBox*>(widget) ||
         qobject_cast<QDoubleSpinBox*>(widget) || qobject_cast<QProgressBar*>(widget) ||
         qobject_cast<QAbstractItemView*>(widget) || qobject_cast<QScrollArea*>(widget);
}

}  // namespace

bool Launcher::_is_drag_allowed(const QPoint& global_position) const {
  // the innermost widget may be the inner part of a control (an item view's viewport,
  // a spin box's line): a control anywhere above it, up to the window, takes the press
  for (QWidget* under = QApplication::widgetAt(global_position); under && under != this;
       under = under->parentWidget()) {
    if (is_control(under)) return false;
  }
  return true;
}

void Launcher::mousePressEvent(QMouseEvent* event) {
  _maybe_drag = false;
  if (event->button() == Qt::LeftButton && _is_drag_allowed(event->globalPos())) {
    _press_pos = event->globalPos();
    _maybe_drag = true;
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void Launcher::mouseMoveEvent(QMouseEvent* event) {
  if (_maybe_drag &&
      (event->globalPos() - _press_pos).manhattanLength() > QApplication::startDragDistance()) {
    if (windowHandle()) begin_system_move();
    _maybe_drag = false;
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void Launcher::mouseReleaseEvent(QMouseEvent* event) {
  _maybe_drag = false;
  QWidget::mouseReleaseEvent(event);
}

void Launcher::begin_system_move() { windowHandle()->startSystemMove(); }

void Launcher::on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
    show_normal_from_tray();
  }
}

void Launcher::show_normal_from_tray() {
  show();
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
  QApplication::processEvents();
  // the fixed title, not its translation, is how the window is found
  if (platform::WindowHandle own = os_.find_window(platform::LAUNCHER_WINDOW_TITLE)) {
    const platform::Status raised =
        platform::force_to_front(os_, own, platform::ShowCommand::restore);
    if (!raised) _dbg("[TRAY] Error bringing window to front: " + raised.error.message);
  }
  QTimer::singleShot(100, this, [this] { activateWindow(); });
}

void Launcher::closeEvent(QCloseEvent* event) {
  // first, so that no report of a job starts a game after the games are ended
  if (controller_) controller_->shutdown();
  if (position_timer && position_timer->isActive()) position_timer->stop();
  games_->terminate_game_processes();
  if (features_->_hotkey) features_->_hotkey->unregister();
  tray_icon->hide();
  event->accept();
}

}  // namespace kelvanor
