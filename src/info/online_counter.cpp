#include "info/online_counter.h"

#include <QTimer>
#include <exception>
#include <stdexcept>

#include "base/dbg.h"
#include "net/http_job.h"
#include "info/server_info.h"
#include "platform/json_reader.h"
#include "settings/translations.h"

namespace kelvanor {

OnlineCounter::OnlineCounter(platform::Platform& os, WebService service, HeadersProvider headers,
                             const Translations& translations, QObject* parent)
    : QObject(parent),
      os_(os),
      service_(std::move(service)),
      headers_(std::move(headers)),
      translations_(translations),
      online_timer(new QTimer(this)) {
  online_timer->setObjectName("online_timer");
  online_timer->setInterval(30000);
  connect(online_timer, &QTimer::timeout, this, &OnlineCounter::refresh_online_players);
}

QString online_label_text(const QString& caption, const QString& count) {
  return caption.toHtmlEscaped() + ": " + count.toHtmlEscaped();
}

void OnlineCounter::start() { online_timer->start(); }

HttpRequest OnlineCounter::stats_request() {
  return small_document_request(
      web_request(os_, service_, service_.site_base_url + "/api/stats", 3, headers_()));
}

void OnlineCounter::show(const HttpResult& result) {
  try {
    if (result.error) throw std::runtime_error(*result.error);
    const JsonReading reading = read_json(result.response.body);
    if (!reading.document) throw std::runtime_error(reading.error);
    // online_count words its own failures as exceptions
    const QString count = online_count(*reading.document);
    emit text_changed(online_label_text(translations_.t("ONLINE"), count));
  } catch (const std::exception& error) {
    emit text_changed(translations_.t("API ERROR").toHtmlEscaped());
    _dbg(std::string("API Error: ") + error.what());
  }
}

void OnlineCounter::fetch_online_players() { show(http_get(stats_request())); }

void OnlineCounter::refresh_online_players() {
  refresh_beside(
      this, refresh_, [this] { return stats_request(); },
      [this](const HttpResult& result) { show(result); });
}

}  // namespace kelvanor
