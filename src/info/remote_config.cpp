// The remote configuration: fetched while the window is built, refreshed on a timer.
#include <exception>
#include <stdexcept>

#include "app/dbg.h"
#include "info/web_service.h"
#include "platform/json_reader.h"
#include "ui/launcher.h"

namespace kelvanor {

Json Launcher::fetch_remote_config() {
  try {
    const QString url = service_.launcher_base_url + "/config.json";
    const HttpRequest request = web_request(url, 3);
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
    JsonReading reading = read_json(response.body);
    if (!reading.document) throw std::runtime_error(reading.error);
    if (!reading.document->is_object()) return Json::object();
    return std::move(*reading.document);
  } catch (const std::exception& error) {
    _dbg(std::string("[REMOTE_CONFIG] Failed to fetch: ") + error.what());
    return Json::object();
  }
}

void Launcher::update_remote_config() {
  remote_config = fetch_remote_config();
  try {
    update_version_display();
    _dbg("[CONFIG] Remote config updated successfully");
  } catch (const std::exception& error) {
    _dbg(std::string("[CONFIG] Failed to update remote config: ") + error.what());
  }
}

}  // namespace kelvanor
