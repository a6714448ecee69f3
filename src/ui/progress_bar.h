// The progress bar of the window, which shows its text as it is given.
#pragma once

#include <QEvent>
#include <QHelpEvent>
#include <QProgressBar>
#include <QString>
#include <QTextDocument>
#include <QToolTip>

namespace kelvanor {

// Qt fills "%p", "%v" and "%m" into every text of the bar and knows no escape, so a
// member name or a failure message holding them would show numbers. This bar fills
// them in only for the one face handed over with `allow_placeholders`.
//
// A text wider than the bar is drawn cut at its end, so that it still reads from its
// first word (Qt would centre it and cut both ends), and the whole text is the tooltip.
class ProgressBar final : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

  QString text() const override {
    const QString whole = whole_text();
    return painting_ ? fitted(whole, painted_room_) : whole;
  }

  // What the bar draws: its text, cut to its width.
  QString shown_text() const { return fitted(whole_text(), text_room()); }

  // The bar's current text is a face whose placeholders the bar fills in, until its
  // text changes.
  static void allow_placeholders(QProgressBar* bar) {
    if (auto* own = dynamic_cast<ProgressBar*>(bar)) own->placeholder_face_ = bar->format();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    painted_room_ = text_room();
    painting_ = true;
    QProgressBar::paintEvent(event);
    painting_ = false;
  }

  bool event(QEvent* event) override {
    if (event->type() != QEvent::ToolTip || !toolTip().isEmpty()) return QProgressBar::event(event);
    const QString whole = whole_text();
    if (fitted(whole, text_room()) != whole) {
      // a failure quotes names and words that a package or a host chose: never markup
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                         Qt::convertFromPlainText(whole), this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }

 private:
  QString whole_text() const {
    if (format() == placeholder_face_) return QProgressBar::text();
    // Qt's rule for a bar without a value: no text
    if ((minimum() == 0 && maximum() == 0) || value() < minimum()) return QString();
    return format();
  }

  // the faces' text is centred on the whole bar, which has no padding
  int text_room() const { return width() - 2 * TEXT_INSET; }

  QString fitted(const QString& whole, int room) const {
    return fontMetrics().elidedText(whole, Qt::ElideRight, room);
  }

  // keeps the text's ends clear of the bar's rounded ends (radius 10)
  static constexpr int TEXT_INSET = 8;

  QString placeholder_face_;
  bool painting_ = false;
  int painted_room_ = 0;
};

}  // namespace kelvanor
