// The progress bar of the window, which shows its text as it is given.
#pragma once

#include <QCursor>
#include <QEvent>
#include <QHelpEvent>
#include <QProgressBar>
#include <QString>
#include <QTextDocument>
#include <QToolTip>
#include <QtGlobal>
#include <cmath>
#include <functional>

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
    if (auto* own = dynamic_cast<ProgressBar*>(bar)) {
      own->placeholder_face_ = bar->format();
      own->face_tip_.clear();
    }
  }

  // The tooltip of that face while the bar shows it; it goes when the face does. A tip
  // on show follows at once.
  static void set_face_tooltip(QProgressBar* bar, const QString& tip) {
    auto* own = dynamic_cast<ProgressBar*>(bar);
    if (!own) return;
    own->face_tip_ = tip;
    if (QToolTip::isVisible() && own->underMouse() && own->shows_face_tip()) {
      QToolTip::showText(QCursor::pos(), Qt::convertFromPlainText(tip), own);
    }
  }

  // The download's figures: bytes done (of the total when known), the rate, and the time
  // left when it can be told. `t` translates.
  static QString download_tooltip(qint64 done, qint64 total, qint64 bytes_per_second,
                                  const std::function<QString(const char*)>& t) {
    QString tip = total > 0 ? t("Downloaded %1 of %2").arg(size_text(done, t), size_text(total, t))
                            : t("Downloaded %1").arg(size_text(done, t));
    tip += '\n' + t("Speed: %1/s").arg(size_text(bytes_per_second, t));
    if (total > done && bytes_per_second > 0) {
      const auto left = static_cast<qint64>(
          std::ceil(static_cast<double>(total - done) / static_cast<double>(bytes_per_second)));
      tip += '\n' + t("Time left: %1").arg(duration_text(left, t));
    }
    return tip;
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
    const QString tip = own_tooltip();
    if (!tip.isEmpty()) {
      // a failure quotes names and words that a package or a host chose: never markup
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                         Qt::convertFromPlainText(tip), this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }

 public:
  // What the bar's own tooltip shows now: the face's tip, or else a text too wide for the
  // bar whole; empty for none.
  QString own_tooltip() const {
    if (shows_face_tip()) return face_tip_;
    const QString whole = whole_text();
    return fitted(whole, text_room()) != whole ? whole : QString();
  }

 private:
  bool shows_face_tip() const { return !face_tip_.isEmpty() && format() == placeholder_face_; }

  static QString size_text(qint64 bytes, const std::function<QString(const char*)>& t) {
    constexpr double KIB = 1024.0;
    const auto value = static_cast<double>(bytes);
    if (bytes < 1024) return t("%1 B").arg(bytes);
    if (value < KIB * KIB) return t("%1 KiB").arg(value / KIB, 0, 'f', 1);
    if (value < KIB * KIB * KIB) return t("%1 MiB").arg(value / (KIB * KIB), 0, 'f', 1);
    return t("%1 GiB").arg(value / (KIB * KIB * KIB), 0, 'f', 2);
  }

  static QString duration_text(qint64 seconds, const std::function<QString(const char*)>& t) {
    if (seconds >= 3600) return t("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
    if (seconds >= 60) return t("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return t("%1 s").arg(seconds);
  }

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
  QString face_tip_;
  bool painting_ = false;
  int painted_room_ = 0;
};

}  // namespace kelvanor
