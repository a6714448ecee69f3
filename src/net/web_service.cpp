#include "net/web_service.h"

#include <QVector>

#include "platform/platform.h"

namespace kelvanor {

HeaderTable request_headers(const std::optional<QString>& local_version) {
  const std::string version =
      local_version && !local_version->isEmpty() ? local_version->toStdString() : "1.0.0";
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
  const QVector<uint> characters =
      QString::fromUtf8(body.data(), static_cast<int>(body.size())).toUcs4();
  return QString::fromUcs4(characters.constData(), std::min(limit, characters.size()));
}

HttpRequest web_request(platform::Platform& os, const WebService& service, const QString& url,
                        long timeout_seconds, HeaderTable headers) {
  HttpRequest request;
  request.url = url.toStdString();
  request.headers = std::move(headers);
  request.timeout_seconds = timeout_seconds;
  request.ca_bundle = service.ca_bundle.toStdString();
  request.proxy = os.proxy_for(request.url, request.timeout_seconds);
  return request;
}

HttpRequest small_document_request(HttpRequest request) {
  request.whole_call_seconds = request.timeout_seconds;
  request.body_limit = DOCUMENT_SIZE_LIMIT;
  return request;
}

}  // namespace kelvanor
