#include "ui/news_carousel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "info/news.h"
#include "settings/translations.h"

namespace kelvanor {

namespace {

const QString NEWS_PANEL_STYLE =
    "QFrame { background-color: rgba(0, 0, 0, 80); border-bottom-left-radius: 10px; "
    "border-bottom-right-radius: 10px; }";
const QString NEWS_ARROW_STYLE =
    "QPushButton { background-color: rgba(0, 0, 0, 10); color: white; font-weight: bold; "
    "border: none; } "
    "QPushButton:hover { background-color: rgba(255, 255, 255, 30); } "
    "QPushButton:pressed { background-color: rgba(255, 255, 255, 50); }";
const QString SLIDE_STYLE =
    QStringLiteral("QLabel { color: white; font-size: 11px; padding: 10px; }");
const QString MESSAGE_STYLE = QStringLiteral("color: white; font-size: 11px; padding: 10px;");
const QString DOT_STYLE = QStringLiteral(
    "QPushButton { background-color: rgba(255, 255, 255, 100); border: none; border-radius: 4px; } "
    "QPushButton:checked { background-color: white; }");

// Qt lays out nested tables in a time that doubles with every level, and a deep nest
// overflows its stack; a wide span makes a table of thousands of cells.
constexpr int MAX_TABLE_NESTING = 3;
constexpr long long MAX_TABLE_CELLS = 100;

struct Tables {
  int nesting = 0;
  long long cells = 0;
};

// A slide's text is short, so the walk's depth is small.
Tables tables_below(QTextFrame* frame) {
  Tables found;
  for (QTextFrame* child : frame->childFrames()) {
    const Tables inner = tables_below(child);
    found.nesting = std::max(found.nesting, inner.nesting + 1);
    found.cells += inner.cells;
    if (auto* table = qobject_cast<QTextTable*>(child)) {
      found.cells += static_cast<long long>(table->rows()) * table->columns();
    }
  }
  return found;
}

// Why the slide's tables would cost too much to lay out, or nothing. Qt's own reader
// builds the frames without laying anything out.
std::optional<QString> tables_refusal(const QString& slide_text) {
  QTextDocument document;
  document.setHtml(slide_text);
  const Tables tables = tables_below(document.rootFrame());
  if (tables.nesting > MAX_TABLE_NESTING) {
    return QStringLiteral("nests tables more than %1 deep").arg(MAX_TABLE_NESTING);
  }
  if (tables.cells > MAX_TABLE_CELLS)
    return QStringLiteral("has more than %1 table cells").arg(MAX_TABLE_CELLS);
  return std::nullopt;
}

QPushButton* arrow(const char* text, const char* name, const char* accessible) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setFixedSize(20, 100);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(NEWS_ARROW_STYLE);
  button->setAccessibleName(accessible);
  return button;
}

}  // namespace

NewsCarousel::NewsCarousel(const Translations& translations, QWidget* parent)
    : QFrame(parent), translations_(translations) {
  setObjectName("news_panel");
  setFixedWidth(400);
  setStyleSheet(NEWS_PANEL_STYLE);
  auto* news_layout = new QHBoxLayout(this);
  news_layout->setContentsMargins(0, 0, 0, 0);
  news_layout->setSpacing(0);
  news_prev_btn = arrow("<", "news_prev_btn", "Previous news");
  news_content = new QFrame;
  news_content->setObjectName("news_content");
  news_content_layout = new QStackedLayout(news_content);
  news_content_layout->setObjectName("news_content_layout");
  news_content_layout->setContentsMargins(0, 0, 0, 0);
  news_next_btn = arrow(">", "news_next_btn", "Next news");
  news_layout->addWidget(news_prev_btn);
  news_layout->addWidget(news_content, 1);
  news_layout->addWidget(news_next_btn);

  pagination_container = new QWidget;
  pagination_container->setObjectName("pagination_container");
  auto* dots_layout = new QHBoxLayout(pagination_container);
  dots_layout->setContentsMargins(0, 0, 0, 5);
  dots_layout->setSpacing(5);
  dots_layout->setAlignment(Qt::AlignCenter);

  news_timer = new QTimer(this);
  news_timer->setObjectName("news_timer");
  news_timer->setInterval(8000);
  connect(news_timer, &QTimer::timeout, this, &NewsCarousel::show_next_news);
  pagination_container->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, &NewsCarousel::pause_while_held);
}

void NewsCarousel::start() {
  load_news();
  connect(news_prev_btn, &QPushButton::clicked, this, &NewsCarousel::show_prev_news);
  connect(news_next_btn, &QPushButton::clicked, this, &NewsCarousel::show_next_news);
  started_ = true;
  pause_while_held();
}

void NewsCarousel::order_focus() {
  QWidget* previous = news_prev_btn;
  QLayout* dots = pagination_container->layout();
  for (int i = 0; i < dots->count(); ++i) {
    if (QWidget* dot = dots->itemAt(i)->widget()) {
      QWidget::setTabOrder(previous, dot);
      previous = dot;
    }
  }
  QWidget::setTabOrder(previous, news_next_btn);
}

void NewsCarousel::enterEvent(QEvent* event) {
  QFrame::enterEvent(event);
  pointer_on_news_ = true;
  pause_while_held();
}

void NewsCarousel::leaveEvent(QEvent* event) {
  QFrame::leaveEvent(event);
  pointer_on_news_ = false;
  pause_while_held();
}

bool NewsCarousel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pagination_container &&
      (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
    pointer_on_dots_ = event->type() == QEvent::Enter;
    pause_while_held();
  }
  return QFrame::eventFilter(watched, event);
}

void NewsCarousel::pause_while_held() {
  if (!started_) return;
  const QWidget* focused = QApplication::focusWidget();
  const bool focus_on_news =
      focused && (isAncestorOf(focused) || pagination_container->isAncestorOf(focused));
  if (pointer_on_news_ || pointer_on_dots_ || focus_on_news) {
    news_timer->stop();
  } else if (!news_timer->isActive()) {
    news_timer->start();
  }
}

void NewsCarousel::load_news() {
  while (QLayoutItem* item = news_content_layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  while (QLayoutItem* item = pagination_container->layout()->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  auto message_slide = [this](const QString& text) {
    auto* slide = new QLabel(text);
    slide->setWordWrap(true);
    slide->setStyleSheet(MESSAGE_STYLE);
    news_content_layout->addWidget(slide);
  };
  const NewsReading news = read_news();
  switch (news.state) {
    case NewsReading::State::missing:
      message_slide(translations_.t("No news available."));
      break;
    case NewsReading::State::read:
    case NewsReading::State::failed: {
      QString error = news.error;
      for (const NewsSection& section : news.sections) {
        const QString text = news_slide_text(section);
        if (const std::optional<QString> refusal = tables_refusal(text)) {
          error = QStringLiteral("section %1 ").arg(news_content_layout->count() + 1) + *refusal;
          break;
        }
        auto* slide = new QLabel(text);
        slide->setWordWrap(true);
        slide->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        slide->setStyleSheet(SLIDE_STYLE);
        const int index = news_content_layout->addWidget(slide);
        auto* dot = new QPushButton;
        dot->setObjectName(QStringLiteral("news_dot_%1").arg(index));
        dot->setAccessibleName(QStringLiteral("News %1").arg(index + 1));
        dot->setFixedSize(8, 8);
        dot->setCheckable(true);
        dot->setCursor(Qt::PointingHandCursor);
        dot->setStyleSheet(DOT_STYLE);
        connect(dot, &QPushButton::clicked, this, [this, index] { show_news_slide(index); });
        pagination_container->layout()->addWidget(dot);
      }
      // after whatever slides came before the failure
      if (!error.isEmpty()) message_slide("Error loading news: " + error);
      break;
    }
  }
  if (news_content_layout->count() > 0) {
    show_news_slide(0);
  } else {
    news_prev_btn->hide();
    news_next_btn->hide();
  }
  order_focus();
}

void NewsCarousel::show_news_slide(int index) {
  const int count = news_content_layout->count();
  if (count > 0 && index >= 0 && index < count) news_content_layout->setCurrentIndex(index);
  QLayout* dots = pagination_container->layout();
  for (int i = 0; i < dots->count(); ++i) {
    if (auto* dot = qobject_cast<QPushButton*>(dots->itemAt(i)->widget()))
      dot->setChecked(i == index);
  }
  news_prev_btn->setVisible(count > 1);
  news_next_btn->setVisible(count > 1);
}

void NewsCarousel::show_prev_news() {
  const int count = news_content_layout->count();
  if (count > 0) show_news_slide((news_content_layout->currentIndex() - 1 + count) % count);
}

void NewsCarousel::show_next_news() {
  const int count = news_content_layout->count();
  if (count > 0) show_news_slide((news_content_layout->currentIndex() + 1) % count);
}

}  // namespace kelvanor
