// The number of players online, from the site's statistics, refreshed on a timer.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "net/web_service.h"

class QTimer;

namespace kelvanor {

namespace platform {
class Platform;
}
class HttpJob;
class Translations;

// The label is rich text: the caption, a translation, and the count are escaped, so that
// a table's markup is shown as it is written and never laid out.
QString online_label_text(const QString& caption, const QString& count);

class OnlineCounter : public QObject {
  Q_OBJECT

 public:
  OnlineCounter(platform::Platform& os, WebService service, HeadersProvider headers,
                const Translations& translations, QObject* parent = nullptr);

  // Asks the site once and reports the label's rich text: the count, or the error text.
  void fetch_online_players();
  // The same on a thread of its own, the text reported once the answer is there; the
  // timer's refresh, so that a slow site never holds up the window.
  void refresh_online_players();
  // Starts the refresh timer.
  void start();

 signals:
  void text_changed(const QString& text);

 private:
  HttpRequest stats_request();
  void show(const HttpResult& result);

  platform::Platform& os_;
  const WebService service_;
  const HeadersProvider headers_;
  const Translations& translations_;
  QTimer* online_timer;
  std::shared_ptr<HttpJob> refresh_;
};

}  // namespace kelvanor
