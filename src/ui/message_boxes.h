// Every modal box of the launcher, and the tray's message, goes through here, so that a
// test can answer and see them.
#pragma once

#include <QString>
#include <QSystemTrayIcon>

class QWidget;

namespace kelvanor {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Modal, one OK button; returns once the player has dismissed the box.
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
  // The balloon of the tray icon; returns at once.
  virtual void tray_message(QSystemTrayIcon& tray, const QString& title, const QString& text,
                            QSystemTrayIcon::MessageIcon icon, int milliseconds) = 0;
};

class QtMessageBoxes final : public MessageBoxes {
 public:
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void critical(QWidget* parent, const QString& title, const QString& text) override;
  void tray_message(QSystemTrayIcon& tray, const QString& title, const QString& text,
                    QSystemTrayIcon::MessageIcon icon, int milliseconds) override;
};

}  // namespace kelvanor
