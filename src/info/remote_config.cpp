#include "info/remote_config.h"

#include <QTimer>
#include <exception>

#include "base/dbg.h"
#include "update/version_tracking.h"

namespace kelvanor {

RemoteConfig::RemoteConfig(platform::Platform& os, WebService service, QObject* parent)
    : QObject(parent), os_(os), service_(std::move(service)), config_timer(new QTimer(this)) {
  config_timer->setObjectName("config_timer");
  config_timer->setInterval(service_.config_refresh_ms);
  connect(config_timer, &QTimer::timeout, this, &RemoteConfig::update_remote_config);
}

void RemoteConfig::start_refresh() { config_timer->start(); }

void RemoteConfig::replace(Json document) {
  remote_config = std::move(document);
  emit changed();
}

Json RemoteConfig::fetch_remote_config() {
  try {
    const QString url = service_.launcher_base_url + "/config.json";
    const HttpRequest request = web_request(os_, service_, url, 3, get_request_headers());
    _dbg("[REMOTE_CONFIG] Making request to: " + request.url);
    _dbg("[REMOTE_CONFIG] Headers: " + describe_headers(request.headers));
    const HttpResult result = http_get(request);
    if (result.error) throw std::runtime_error(*result.error);
    const HttpResponse& response = result.response;
    _dbg("[REMOTE_CONFIG] Response status: " + std::to_string(response.status));
    _dbg("[REMOTE_CONFIG] Response content: " + body_preview(response.body, 200).toStdString() + "...");
    if (response.status != 200) {
      _dbg("[REMOTE_CONFIG] HTTP error: " + std::to_string(response.status));
      return Json::object();
    }
    Json document = Json::parse(response.body);
    return document.is_object() ? document : Json::object();
  } catch (const std::exception& error) {
    _dbg(std::string("[REMOTE_CONFIG] Failed to fetch: ") + error.what());
    return Json::object();
  }
}

void RemoteConfig::update_remote_config() {
  replace(fetch_remote_config());
  _dbg("[CONFIG] Remote config updated successfully");
}

}  // namespace kelvanor
