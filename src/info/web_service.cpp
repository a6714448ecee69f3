#include "info/web_service.h"

#include <QVector>

#include "app/dbg.h"
#include "platform/platform.h"
#include "update/client_version.h"
#include "ui/launcher.h"

namespace kelvanor {

HeaderTable request_headers(const std::optional<QString>& local_version) {
  std::string version = "1.0.0";
  if (local_version && !local_version->isEmpty()) {
    // a line break would end the header and start one of the file's choosing
    if (const std::optional<QString> problem = version_text_problem(*local_version)) {
      _dbg("[VERSION] The request carries version 1.0.0: the installed version cannot be sent, " +
           problem->toStdString());
    } else {
      version = local_version->toStdString();
    }
  }
  return {{"User-Agent", "Tessarine-Launcher/1.0"},
          {"X-Launcher-Name", "Tessarine"},
          {"X-Launcher-Version", version},
          {"Accept", "*/*"},
          {"Accept-Language", "en-US,en;q=0.9"},
          {"Connection", "keep-alive"},
          {"Cache-Control", "no-cache"},
          {"Pragma", "no-cache"}};
}

std::string describe_headers(const HeaderTable& headers) {
  std::string text = "{";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) text += ", ";
    text += "'" + headers[i].first + "': '" + headers[i].second + "'";
  }
  return text + "}";
}

QString body_preview(const std::string& body, int limit) {
  // counted in characters, not UTF-16 units, so a character is never cut in half
  const QVector<uint> characters = QString::fromUtf8(body.data(), static_cast<int>(body.size())).toUcs4();
  return QString::fromUcs4(characters.constData(), std::min(limit, characters.size()));
}

HeaderTable Launcher::get_request_headers() { return request_headers(read_local_version()); }

// A request for a small document (configuration, statistics), made while the window
// waits: the time limit bounds the whole call, not only each silence.
HttpRequest Launcher::web_request(const QString& url, long timeout_seconds) {
  HttpRequest request;
  request.url = url.toStdString();
  request.headers = get_request_headers();
  request.timeout_seconds = timeout_seconds;
  request.whole_call_seconds = timeout_seconds;
  request.body_limit = DOCUMENT_SIZE_LIMIT;
  request.ca_bundle = service_.ca_bundle.toStdString();
  request.proxy = os_.proxy_for(request.url, request.timeout_seconds);
  return request;
}

}  // namespace kelvanor
