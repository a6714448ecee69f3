#include "info/server_info.h"

#include <QUrl>
#include <cmath>
#include <stdexcept>

#include "base/text.h"

namespace kelvanor {

namespace {
// The count in decimal; `fits` tells whether it lies within a 64-bit integer, signed or
// unsigned: a longer one would only cost the label its time and memory.
QString whole_count_text(const WholeText& whole, bool& fits) {
  const QString signed_text = (whole.negative ? "-" : "") + whole.digits;
  bool ok = false;
  const qlonglong value = signed_text.toLongLong(&ok, 10);
  if (ok) {
    fits = true;
    return QString::number(value);
  }
  const qulonglong large = whole.digits.toULongLong(&ok, 10);
  fits = ok && !whole.negative;
  return fits ? QString::number(large) : QString();
}
}  // namespace

QString online_count(const Json& stats) {
  if (!stats.is_object()) throw std::runtime_error("the statistics are not a JSON object");
  Json value = "0";
  for (const char* name : {"online", "online_players"}) {
    auto it = stats.find(name);
    if (it != stats.end() && !is_empty_json(*it)) value = *it;
  }
  if (value.is_number_integer()) return QString::fromStdString(value.dump());
  if (value.is_number_float()) {
    const double count = std::trunc(value.get<double>());
    if (!std::isfinite(count) || std::fabs(count) >= 1e18) {
      throw std::runtime_error("the count " + value.dump() + " is out of range");
    }
    return QString::number(static_cast<long long>(count));
  }
  if (value.is_string()) {
    if (std::optional<WholeText> whole =
            whole_number_text(QString::fromStdString(value.get<std::string>()))) {
      bool fits = false;
      QString count = whole_count_text(*whole, fits);
      if (!fits) {
        throw std::runtime_error("the count of " + std::to_string(whole->digits.size()) +
                                 " digits does not fit in 64 bits");
      }
      return count;
    }
  }
  throw std::runtime_error("the count is not a whole number: " + value.dump());
}

QUrl social_link_url(const QString& address) { return QUrl(address, QUrl::TolerantMode); }

// The strict parser refuses web pages that browsers open (a blank, "|", "{" or "^" in
// the path), so the scheme decides and the tolerant parser reads the rest.
std::optional<QString> social_link_refusal(const QString& address) {
  const QUrl url = social_link_url(address);
  if (!url.isValid()) return "not a valid address: " + url.errorString();
  const QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https")
    return QStringLiteral("only http and https addresses are opened");
  if (url.host().isEmpty()) return QStringLiteral("the address names no host");
  return std::nullopt;
}

}  // namespace kelvanor
