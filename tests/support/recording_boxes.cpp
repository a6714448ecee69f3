#include "recording_boxes.h"

namespace kelvanor::testing {

void RecordingBoxes::record(const char* kind, QWidget* parent, const QString& title,
                            const QString& text) {
  shown.push_back({QString::fromLatin1(kind), title, text, parent != nullptr});
  if (while_open) while_open();
}

void RecordingBoxes::warning(QWidget* parent, const QString& title, const QString& text) {
  record("warning", parent, title, text);
}

void RecordingBoxes::critical(QWidget* parent, const QString& title, const QString& text) {
  record("critical", parent, title, text);
}

void RecordingBoxes::tray_message(QSystemTrayIcon&, const QString& title, const QString& text,
                                  QSystemTrayIcon::MessageIcon icon, int milliseconds) {
  tray_messages.push_back({title, text, icon, milliseconds});
}

}  // namespace kelvanor::testing
