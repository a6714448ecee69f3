#include "ui/news_carousel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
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
// Lengths past these bounds do not fit the 400 x 410 panel, and some hold the layout for
// ever: two lines at a line height of 99999999%, a table margin or cell padding as large.
constexpr qreal MAX_LENGTH_PX = 400;  // margins, padding, borders, spacing, text indent
constexpr qreal MAX_LINE_HEIGHT_PERCENT = 1000;
constexpr int MAX_INDENT_LEVELS = 10;  // of 40 px each
constexpr qreal MAX_FONT_POINTS = 150;
constexpr int MAX_FONT_PIXELS = 200;
constexpr qreal MAX_LETTER_SPACING_PX = 100;
constexpr qreal MAX_LETTER_SPACING_PERCENT = 1000;
constexpr qreal MAX_IMAGE_WIDTH = 400;
constexpr qreal MAX_IMAGE_HEIGHT = 410;

// Also false for a value that is not a number.
bool within(qreal value, qreal bound) { return std::fabs(value) <= bound; }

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

std::optional<QString> length_refusal(const char* what, std::initializer_list<qreal> values) {
  for (const qreal value : values) {
    if (!within(value, MAX_LENGTH_PX))
      return QStringLiteral("has %1 of more than %2 px").arg(what).arg(MAX_LENGTH_PX);
  }
  return std::nullopt;
}

// The frames' and tables' lengths; their cells are few once the tables are bounded.
std::optional<QString> frame_refusal(QTextFrame* frame) {
  const QTextFrameFormat format = frame->frameFormat();
  if (auto refusal = length_refusal("a margin", {format.topMargin(), format.bottomMargin(),
                                                 format.leftMargin(), format.rightMargin()}))
    return refusal;
  if (auto refusal = length_refusal("a padding", {format.padding()})) return refusal;
  if (auto refusal = length_refusal("a border", {format.border()})) return refusal;
  if (auto* table = qobject_cast<QTextTable*>(frame)) {
    const QTextTableFormat table_format = table->format();
    if (auto refusal = length_refusal("a cell spacing", {table_format.cellSpacing()}))
      return refusal;
    if (auto refusal = length_refusal("a padding", {table_format.cellPadding()})) return refusal;
    for (int row = 0; row < table->rows(); ++row) {
      for (int column = 0; column < table->columns(); ++column) {
        const QTextTableCellFormat cell = table->cellAt(row, column).format().toTableCellFormat();
        if (auto refusal = length_refusal("a padding", {cell.topPadding(), cell.bottomPadding(),
                                                        cell.leftPadding(), cell.rightPadding()}))
          return refusal;
      }
    }
  }
  for (QTextFrame* child : frame->childFrames()) {
    if (auto refusal = frame_refusal(child)) return refusal;
  }
  return std::nullopt;
}

std::optional<QString> character_refusal(const QTextCharFormat& format) {
  if (format.hasProperty(QTextFormat::FontPointSize) &&
      !within(format.fontPointSize(), MAX_FONT_POINTS)) {
    return QStringLiteral("has a font size of more than %1 pt").arg(MAX_FONT_POINTS);
  }
  if (format.hasProperty(QTextFormat::FontPixelSize) &&
      std::abs(format.intProperty(QTextFormat::FontPixelSize)) > MAX_FONT_PIXELS) {
    return QStringLiteral("has a font size of more than %1 px").arg(MAX_FONT_PIXELS);
  }
  if (format.hasProperty(QTextFormat::FontLetterSpacing)) {
    const bool percent = format.fontLetterSpacingType() == QFont::PercentageSpacing;
    const qreal bound = percent ? MAX_LETTER_SPACING_PERCENT : MAX_LETTER_SPACING_PX;
    if (!within(format.fontLetterSpacing(), bound)) {
      return QStringLiteral("has a letter spacing of more than %1%2")
          .arg(bound)
          .arg(percent ? "%" : " px");
    }
  }
  if (format.isImageFormat()) {
    const QTextImageFormat image = format.toImageFormat();
    if (!within(image.width(), MAX_IMAGE_WIDTH) || !within(image.height(), MAX_IMAGE_HEIGHT)) {
      return QStringLiteral("has an image larger than %1 x %2 px")
          .arg(MAX_IMAGE_WIDTH)
          .arg(MAX_IMAGE_HEIGHT);
    }
  }
  return std::nullopt;
}

std::optional<QString> block_refusal(const QTextBlock& block) {
  const QTextBlockFormat format = block.blockFormat();
  if (format.hasProperty(QTextFormat::LineHeight)) {
    const bool percent = format.lineHeightType() == QTextBlockFormat::ProportionalHeight;
    if (percent && !within(format.lineHeight(), MAX_LINE_HEIGHT_PERCENT)) {
      return QStringLiteral("has a line height of more than %1%").arg(MAX_LINE_HEIGHT_PERCENT);
    }
    if (!percent && !within(format.lineHeight(), MAX_LENGTH_PX)) {
      return QStringLiteral("has a line height of more than %1 px").arg(MAX_LENGTH_PX);
    }
  }
  if (auto refusal = length_refusal("a margin", {format.topMargin(), format.bottomMargin(),
                                                 format.leftMargin(), format.rightMargin()}))
    return refusal;
  if (auto refusal = length_refusal("a text indent", {format.textIndent()})) return refusal;
  // a list's own indent grows with its nesting, which the layout takes in its stride
  if (std::abs(format.indent()) > MAX_INDENT_LEVELS)
    return QStringLiteral("has an indent of more than %1 levels").arg(MAX_INDENT_LEVELS);
  if (auto refusal = character_refusal(block.charFormat())) return refusal;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    if (auto refusal = character_refusal(it.fragment().charFormat())) return refusal;
  }
  return std::nullopt;
}

// Why the slide would cost too much to lay out or could not be shown in the panel, or
// nothing. Qt's own reader builds the document's frames, blocks and formats without
// laying anything out.
std::optional<QString> slide_refusal(const QString& slide_text) {
  QTextDocument document;
  document.setHtml(slide_text);
  const Tables tables = tables_below(document.rootFrame());
  if (tables.nesting > MAX_TABLE_NESTING) {
    return QStringLiteral("nests tables more than %1 deep").arg(MAX_TABLE_NESTING);
  }
  if (tables.cells > MAX_TABLE_CELLS)
    return QStringLiteral("has more than %1 table cells").arg(MAX_TABLE_CELLS);
  if (auto refusal = frame_refusal(document.rootFrame())) return refusal;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (auto refusal = block_refusal(block)) return refusal;
  }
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

NewsCarousel::NewsCarousel(const Translations& translations, GameFolder folder, QWidget* parent)
    : QFrame(parent), translations_(translations), folder_(std::move(folder)) {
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
    // a translation, or the words of a failure: never markup
    slide->setTextFormat(Qt::PlainText);
    slide->setWordWrap(true);
    slide->setStyleSheet(MESSAGE_STYLE);
    news_content_layout->addWidget(slide);
  };
  const NewsReading news = read_news(folder_);
  switch (news.state) {
    case NewsReading::State::missing:
      message_slide(translations_.t("No news available."));
      break;
    case NewsReading::State::read:
    case NewsReading::State::failed: {
      QString error = news.error;
      for (const NewsSection& section : news.sections) {
        const QString text = news_slide_text(section);
        if (const std::optional<QString> refusal = slide_refusal(text)) {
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
