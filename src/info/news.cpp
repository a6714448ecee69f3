#include "info/news.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <exception>
#include <stdexcept>

#include "base/text.h"

namespace kelvanor {

namespace {

const QString NEWS_FILE = QStringLiteral("Launcher/news.txt");
QString read_news_file() {
  // the byte-order mark is kept: it is text like any other before the first heading
  TextReading read = read_text_file(NEWS_FILE, ByteOrderMark::keep);
  if (!read.ok) throw std::runtime_error(read.error.toStdString());
  QString text = std::move(read.text);
  // every kind of line end reads as a line break
  text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

}  // namespace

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

NewsReading read_news() {
  if (!QFileInfo::exists(NEWS_FILE)) return {NewsReading::State::missing, {}, {}};
  try {
    return {NewsReading::State::read, split_news(read_news_file()), {}};
  } catch (const std::exception& error) {
    return {NewsReading::State::failed, {}, QString::fromStdString(error.what())};
  }
}

}  // namespace kelvanor
