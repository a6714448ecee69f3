// The news carousel over the lower part of the picture: one slide per news section,
// arrows, page dots and a slide every 8 seconds.
#pragma once

#include <QFrame>

#include "base/game_folder.h"

class QPushButton;
class QStackedLayout;
class QTimer;

namespace kelvanor {

class Translations;

// The panel itself is the strip of slides between the arrows; the page dots sit in
// a widget of their own, which the window lays out below it.
class NewsCarousel : public QFrame {
  Q_OBJECT

 public:
  NewsCarousel(const Translations& translations, GameFolder folder, QWidget* parent = nullptr);

  QWidget* pagination() const { return pagination_container; }

  // Reads "Launcher/news.txt" again and shows its first slide.
  void load_news();
  void show_news_slide(int index);
  void show_prev_news();
  void show_next_news();
  // Starts the slide timer.
  void start();
  // The keyboard's order inside the carousel: the arrows around the dots.
  void order_focus();

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Moving text that the player is reading or reaching for waits: the slides stand
  // still while the pointer or the focus is on the news or their dots.
  void pause_while_held();

  const Translations& translations_;
  const GameFolder folder_;
  QPushButton* news_prev_btn;
  QFrame* news_content;
  QStackedLayout* news_content_layout;
  QPushButton* news_next_btn;
  QWidget* pagination_container;
  QTimer* news_timer;
  bool started_ = false;
  bool pointer_on_news_ = false;
  bool pointer_on_dots_ = false;
};

}  // namespace kelvanor
