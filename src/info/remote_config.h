// The remote configuration: fetched while the window is built, refreshed on a timer,
// replaced whole by each fetch.
#pragma once

#include <QObject>

#include "base/json.h"
#include "net/web_service.h"

class QTimer;

namespace kelvanor {

namespace platform {
class Platform;
}

class RemoteConfig : public QObject {
  Q_OBJECT

 public:
  RemoteConfig(platform::Platform& os, WebService service, QObject* parent = nullptr);

  // The document of the launcher host; an empty object when the fetch failed.
  Json fetch_remote_config();
  // Fetches the document again, replaces the held one and says so.
  void update_remote_config();
  // Starts the refresh timer.
  void start_refresh();

  const Json& document() const { return remote_config; }
  void replace(Json document);

 signals:
  void changed();

 private:
  platform::Platform& os_;
  const WebService service_;
  Json remote_config = Json::object();
  QTimer* config_timer;
};

}  // namespace kelvanor
