// The news carousel over the lower part of the picture.
#include "info/news.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "app/dbg.h"
#include "ui/launcher.h"
#include "update/manifest_state.h"

namespace kelvanor {

namespace {

const QString NEWS_FILE = QStringLiteral("Launcher/news.txt");
const QString SLIDE_STYLE = QStringLiteral("QLabel { color: white; font-size: 11px; padding: 10px; }");
const QString MESSAGE_STYLE = QStringLiteral("color: white; font-size: 11px; padding: 10px;");
const QString DOT_STYLE = QStringLiteral(
    "QPushButton { background-color: rgba(255, 255, 255, 100); border: none; border-radius: 4px; } "
    "QPushButton:checked { background-color: white; }");

QString read_news_file() {
  const QFileInfo info(NEWS_FILE);
  if (info.isFile() && info.size() > MAX_NEWS_FILE_BYTES) {
    throw std::runtime_error("the news file is larger than " + std::to_string(MAX_NEWS_FILE_BYTES) + " bytes");
  }
  // the byte-order mark is kept: it is text like any other before the first heading
  TextReading read = read_text_file(NEWS_FILE, ByteOrderMark::keep);
  if (!read.ok) throw std::runtime_error(read.error.toStdString());
  QString text = std::move(read.text);
  // every kind of line end reads as a line break
  text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

struct Tables {
  int nesting = 0;
  long long cells = 0;
};

// Qt's own reader builds the frames without laying anything out; a slide's text is
// short, so the walk's depth is small.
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

}  // namespace

std::optional<QString> news_slide_refusal(const QString& slide_text) {
  if (slide_text.size() > MAX_SLIDE_CHARACTERS) {
    return QStringLiteral("is longer than %1 characters").arg(MAX_SLIDE_CHARACTERS);
  }
  QTextDocument document;
  document.setHtml(slide_text);
  const Tables tables = tables_below(document.rootFrame());
  if (tables.nesting > MAX_TABLE_NESTING) {
    return QStringLiteral("nests tables more than %1 deep").arg(MAX_TABLE_NESTING);
  }
  if (tables.cells > MAX_TABLE_CELLS) return QStringLiteral("has more than %1 table cells").arg(MAX_TABLE_CELLS);
  return std::nullopt;
}

std::vector<NewsSection> split_news(const QString& text) {
  static const QRegularExpression heading(QStringLiteral("\\[([^\\]]+)\\]"));
  QStringList pieces;
  int from = 0;
  for (auto it = heading.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    pieces << text.mid(from, match.capturedStart() - from) << match.captured(1);
    from = match.capturedEnd();
  }
  pieces << text.mid(from);
  if (pieces.first().trimmed().isEmpty()) pieces.removeFirst();
  std::vector<NewsSection> sections;
  for (int i = 0; i + 1 < pieces.size(); i += 2) sections.emplace_back(pieces[i], pieces[i + 1]);
  return sections;
}

QString news_slide_text(const NewsSection& section) {
  return "<b>" + section.first.trimmed() + "</b><br>" +
         section.second.trimmed().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

void Launcher::load_news() {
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
  if (!QFileInfo::exists(NEWS_FILE)) {
    message_slide(t("No news available."));
  } else {
    try {
      int number = 0;
      for (const NewsSection& section : split_news(read_news_file())) {
        if (++number > MAX_NEWS_SLIDES) {
          throw std::runtime_error("the news file holds more than " + std::to_string(MAX_NEWS_SLIDES) +
                                   " sections; the rest are not shown");
        }
        const QString text = news_slide_text(section);
        if (const std::optional<QString> refusal = news_slide_refusal(text)) {
          throw std::runtime_error("section " + std::to_string(number) + " " + refusal->toStdString());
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
    } catch (const std::exception& error) {
      message_slide("Error loading news: " + QString::fromStdString(error.what()));
    }
  }
  if (news_content_layout->count() > 0) {
    show_news_slide(0);
  } else {
    news_prev_btn->hide();
    news_next_btn->hide();
  }
}

void Launcher::show_news_slide(int index) {
  const int count = news_content_layout->count();
  if (count > 0 && index >= 0 && index < count) news_content_layout->setCurrentIndex(index);
  QLayout* dots = pagination_container->layout();
  for (int i = 0; i < dots->count(); ++i) {
    if (auto* dot = qobject_cast<QPushButton*>(dots->itemAt(i)->widget())) dot->setChecked(i == index);
  }
  news_prev_btn->setVisible(count > 1);
  news_next_btn->setVisible(count > 1);
}

void Launcher::show_prev_news() {
  try {
    const int count = news_content_layout->count();
    if (count > 0) show_news_slide((news_content_layout->currentIndex() - 1 + count) % count);
  } catch (const std::exception& error) {
    _dbg(std::string("[NEWS] Error showing previous slide: ") + error.what());
  }
}

void Launcher::show_next_news() {
  try {
    const int count = news_content_layout->count();
    if (count > 0) show_news_slide((news_content_layout->currentIndex() + 1) % count);
  } catch (const std::exception& error) {
    _dbg(std::string("[NEWS] Error showing next slide: ") + error.what());
  }
}

}  // namespace kelvanor
