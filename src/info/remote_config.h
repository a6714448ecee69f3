// The remote configuration: fetched while the window is built, refreshed on a timer,
// replaced whole by each fetch.
#pragma once

#include <QObject>
#include <memory>

#include "base/json.h"
#include "info/remote_settings.h"
#include "net/web_service.h"

class QTimer;

namespace kelvanor {

namespace platform {
class Platform;
}
class HttpJob;

class RemoteConfig : public QObject {
  Q_OBJECT

 public:
  RemoteConfig(platform::Platform& os, WebService service, HeadersProvider headers,
               QObject* parent = nullptr);

  // The document of the launcher host; an empty object when the fetch failed.
  Json fetch_remote_config();
  // Fetches the document again on a thread of its own, then replaces the held one and
  // says so; the window goes on meanwhile.
  void update_remote_config();
  // Starts the refresh timer.
  void start_refresh();

  const Json& document() const { return remote_config; }
  // The typed groups of the document, read when it was replaced.
  const RemoteSettings& settings() const { return settings_; }
  void replace(Json document);

 signals:
  void changed(const RemoteSettings& settings);

 private:
  // The request, logged as it goes out, and the document of its answer, logged.
  HttpRequest config_request();
  static Json config_of(const HttpResult& result);

  platform::Platform& os_;
  const WebService service_;
  const HeadersProvider headers_;
  Json remote_config = Json::object();
  RemoteSettings settings_ = read_remote_settings(remote_config);
  QTimer* config_timer;
  std::shared_ptr<HttpJob> refresh_;
};

}  // namespace kelvanor
