// The progress bar of the window, which shows its text as it is given.
#pragma once

#include <QProgressBar>
#include <QString>

namespace kelvanor {

// Qt fills "%p", "%v" and "%m" into every text of the bar and knows no escape, so a
// member name or a failure message holding them would show numbers. This bar fills
// them in only for the one face handed over with `allow_placeholders`.
class ProgressBar final : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

  QString text() const override {
    if (format() == placeholder_face_) return QProgressBar::text();
    // Qt's rule for a bar without a value: no text
    if ((minimum() == 0 && maximum() == 0) || value() < minimum()) return QString();
    return format();
  }

  // The bar's current text is a face whose placeholders the bar fills in, until its
  // text changes.
  static void allow_placeholders(QProgressBar* bar) {
    if (auto* own = dynamic_cast<ProgressBar*>(bar)) own->placeholder_face_ = bar->format();
  }

 private:
  QString placeholder_face_;
};

}  // namespace kelvanor
