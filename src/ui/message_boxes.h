// Every modal box of the launcher goes through here, so that a test can answer them.
#pragma once

#include <QString>

class QWidget;

namespace kelvanor {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Modal, one OK button; returns once the player has dismissed the box.
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
};

class QtMessageBoxes final : public MessageBoxes {
 public:
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void critical(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace kelvanor
