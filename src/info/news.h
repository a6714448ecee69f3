// The news sections of "Launcher/news.txt".
#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace kelvanor {

using NewsSection = std::pair<QString, QString>;  // heading, body

// Cut at every "[heading]" (one or more characters other than "]"), drop a blank text
// before the first heading, then take the pieces in pairs; a last piece alone is dropped.
std::vector<NewsSection> split_news(const QString& text);

// "<b>{heading}</b><br>{body}", both trimmed, the body's line breaks as "<br>".
QString news_slide_text(const NewsSection& section);

}  // namespace kelvanor
