#include "info/online_counter.h"

#include <QTimer>
#include <exception>
#include <stdexcept>

#include "base/dbg.h"
#include "info/server_info.h"
#include "settings/translations.h"
#include "update/version_tracking.h"

namespace kelvanor {

OnlineCounter::OnlineCounter(platform::Platform& os, WebService service,
                             const Translations& translations, QObject* parent)
    : QObject(parent),
      os_(os),
      service_(std::move(service)),
      translations_(translations),
      online_timer(new QTimer(this)) {
  online_timer->setObjectName("online_timer");
  online_timer->setInterval(30000);
  connect(online_timer, &QTimer::timeout, this, &OnlineCounter::fetch_online_players);
}

void OnlineCounter::start() { online_timer->start(); }

void OnlineCounter::fetch_online_players() {
  try {
    const HttpResult result =
        http_get(web_request(os_, service_, service_.site_base_url + "/api/stats", 3, get_request_headers()));
    if (result.error) throw std::runtime_error(*result.error);
    const QString count = online_count(Json::parse(result.response.body));
    emit text_changed(translations_.t("ONLINE") + ": " + count);
  } catch (const std::exception& error) {
    emit text_changed(translations_.t("API ERROR"));
    _dbg(std::string("API Error: ") + error.what());
  }
}

}  // namespace kelvanor
