#include "info/news.h"

#include <QRegularExpression>
#include <QStringList>
#include <exception>
#include <optional>
#include <string>
#include <stdexcept>

#include "base/text.h"

namespace kelvanor {

namespace {

// The file's text, or nothing when it is missing.
std::optional<QString> read_news_file(const GameFolder& folder) {
  // the byte-order mark is kept: it is text like any other before the first heading
  TextReading read = read_text_file(folder.news(), MAX_NEWS_FILE_BYTES, ByteOrderMark::keep);
  if (read.missing) return std::nullopt;
  if (read.too_large) {
    throw std::runtime_error("the news file is larger than " + std::to_string(MAX_NEWS_FILE_BYTES) +
                             " bytes");
  }
  if (!read.ok) throw std::runtime_error(read.error.toStdString());
  QString text = std::move(read.text);
  // every kind of line end reads as a line break
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
      .replace(QLatin1Char('\r'), QLatin1Char('\n'));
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

NewsReading read_news(const GameFolder& folder) {
  NewsReading reading{NewsReading::State::read, {}, {}};
  try {
    const std::optional<QString> text = read_news_file(folder);
    if (!text) return {NewsReading::State::missing, {}, {}};
    for (NewsSection& section : split_news(*text)) {
      const std::string number = std::to_string(reading.sections.size() + 1);
      if (static_cast<int>(reading.sections.size()) == MAX_NEWS_SLIDES) {
        throw std::runtime_error("the news file holds more than " +
                                 std::to_string(MAX_NEWS_SLIDES) +
                                 " sections; the rest are not shown");
      }
      if (news_slide_text(section).size() > MAX_SLIDE_CHARACTERS) {
        throw std::runtime_error("section " + number + " is longer than " +
                                 std::to_string(MAX_SLIDE_CHARACTERS) + " characters");
      }
      reading.sections.push_back(std::move(section));
    }
  } catch (const std::exception& error) {
    reading.state = NewsReading::State::failed;
    reading.error = QString::fromStdString(error.what());
  }
  return reading;
}

}  // namespace kelvanor
