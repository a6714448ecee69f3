// The news sections of "Launcher/news.txt".
#pragma once

#include <QString>
#include <utility>
#include <vector>

#include "base/game_folder.h"

namespace kelvanor {

using NewsSection = std::pair<QString, QString>;  // heading, body

// Cut at every "[heading]" (one or more characters other than "]"), drop a blank text
// before the first heading, then take the pieces in pairs; a last piece alone is dropped.
std::vector<NewsSection> split_news(const QString& text);

// "<b>{heading}</b><br>{body}", both trimmed, the body's line breaks as "<br>".
QString news_slide_text(const NewsSection& section);

// The bounds that keep any news file from freezing or crashing the window. Past one of
// them the carousel ends with the error slide.
inline constexpr long long MAX_NEWS_FILE_BYTES = 256LL * 1024;
inline constexpr int MAX_NEWS_SLIDES = 30;  // so many dots fill the 400 pixels of the panel
inline constexpr int MAX_SLIDE_CHARACTERS = 4096;

// The sections of "Launcher/news.txt", or why there are none.
struct NewsReading {
  enum class State { missing, read, failed };
  State state = State::missing;
  std::vector<NewsSection> sections;  // when failed, those before the failure
  QString error;                      // when failed
};
NewsReading read_news(const GameFolder& folder = GameFolder());

}  // namespace kelvanor
