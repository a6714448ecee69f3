#include "ui/message_boxes.h"

#include <QMessageBox>

namespace kelvanor {

namespace {
void show_box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  // the text quotes file names and readers' words: never markup to lay out
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
}  // namespace

void QtMessageBoxes::warning(QWidget* parent, const QString& title, const QString& text) {
  show_box(QMessageBox::Warning, parent, title, text);
}

void QtMessageBoxes::critical(QWidget* parent, const QString& title, const QString& text) {
  show_box(QMessageBox::Critical, parent, title, text);
}

void QtMessageBoxes::tray_message(QSystemTrayIcon& tray, const QString& title, const QString& text,
                                  QSystemTrayIcon::MessageIcon icon, int milliseconds) {
  tray.showMessage(title, text, icon, milliseconds);
}

}  // namespace kelvanor
