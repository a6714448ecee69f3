#include "info/remote_config.h"

#include <QTimer>

#include "base/dbg.h"
#include "net/http_job.h"
#include "platform/json_reader.h"

namespace kelvanor {

RemoteConfig::RemoteConfig(platform::Platform& os, WebService service, HeadersProvider headers,
                           QObject* parent)
    : QObject(parent),
      os_(os),
      service_(std::move(service)),
      headers_(std::move(headers)),
      config_timer(new QTimer(this)) {
  config_timer->setObjectName("config_timer");
  config_timer->setInterval(service_.config_refresh_ms);
  connect(config_timer, &QTimer::timeout, this, &RemoteConfig::update_remote_config);
}

void RemoteConfig::start_refresh() { config_timer->start(); }

void RemoteConfig::replace(Json document) {
  remote_config = std::move(document);
  settings_ = read_remote_settings(remote_config);
  emit changed(settings_);
}

HttpRequest RemoteConfig::config_request() {
  const QString url = service_.launcher_base_url + "/config.json";
  HttpRequest request = small_document_request(web_request(os_, service_, url, 3, headers_()));
  _dbg("[REMOTE_CONFIG] Making request to: " + request.url);
  _dbg("[REMOTE_CONFIG] Headers: " + describe_headers(request.headers));
  return request;
}

Json RemoteConfig::config_of(const HttpResult& result) {
  auto failed = [](const std::string& why) {
    _dbg("[REMOTE_CONFIG] Failed to fetch: " + why);
    return Json::object();
  };
  if (result.error) return failed(*result.error);
  const HttpResponse& response = result.response;
  _dbg("[REMOTE_CONFIG] Response status: " + std::to_string(response.status));
  _dbg("[REMOTE_CONFIG] Response content: " + body_preview(response.body, 200).toStdString() +
       "...");
  if (response.status != 200) {
    _dbg("[REMOTE_CONFIG] HTTP error: " + std::to_string(response.status));
    return Json::object();
  }
  JsonReading reading = read_json(response.body);
  if (!reading.document) return failed(reading.error);
  if (!reading.document->is_object()) return Json::object();
  return std::move(*reading.document);
}

Json RemoteConfig::fetch_remote_config() { return config_of(http_get(config_request())); }

void RemoteConfig::update_remote_config() {
  refresh_beside(
      this, refresh_, [this] { return config_request(); },
      [this](const HttpResult& result) {
        replace(config_of(result));
        _dbg("[CONFIG] Remote config updated successfully");
      });
}

}  // namespace kelvanor
