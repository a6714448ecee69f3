// Message boxes that a test answers: each box is recorded and dismissed at once; tray
// messages are recorded.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "ui/message_boxes.h"

namespace kelvanor::testing {

struct ShownBox {
  QString kind;  // "warning" or "critical"
  QString title;
  QString text;
  bool had_parent = false;
};

struct TrayMessage {
  QString title;
  QString text;
  QSystemTrayIcon::MessageIcon icon;
  int milliseconds;
};

class RecordingBoxes final : public MessageBoxes {
 public:
  std::vector<ShownBox> shown;
  std::vector<TrayMessage> tray_messages;
  // Runs while the box is "open", to look at the window as the player sees it then.
  std::function<void()> while_open;

  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void critical(QWidget* parent, const QString& title, const QString& text) override;
  void tray_message(QSystemTrayIcon& tray, const QString& title, const QString& text,
                    QSystemTrayIcon::MessageIcon icon, int milliseconds) override;

 private:
  void record(const char* kind, QWidget* parent, const QString& title, const QString& text);
};

}  // namespace kelvanor::testing
