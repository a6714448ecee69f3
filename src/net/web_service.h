// What every call to the web service carries.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "net/http_client.h"

namespace kelvanor {

namespace platform {
class Platform;
}

// The origins and the trust of the web service, as the build gives them.
struct WebService {
  QString launcher_base_url;
  QString site_base_url;
  QString ca_bundle;  // PEM file to trust; empty: the system's store
  int config_refresh_ms = 1800000;
};

// The configuration and the statistics are small documents: past this size once
// decoded, the answer is refused.
constexpr std::size_t DOCUMENT_SIZE_LIMIT = std::size_t{4} << 20;

// The header table, in the order it is sent; the installed client version, or
// "1.0.0" when there is none.
HeaderTable request_headers(const std::optional<QString>& local_version);

// The headers of the next call, built when it goes out: they carry the installed version.
using HeadersProvider = std::function<HeaderTable()>;

// A GET of `url` with the given headers, the service's trust and the system's proxy.
HttpRequest web_request(platform::Platform& os, const WebService& service, const QString& url,
                        long timeout_seconds, HeaderTable headers);

// The request for a small document (configuration, statistics) fetched while the
// window waits: the time limit bounds the whole call, not only each silence, and a
// body past DOCUMENT_SIZE_LIMIT once decoded fails the call.
HttpRequest small_document_request(HttpRequest request);

// {'Name': 'value', ...}, as the console shows the table.
std::string describe_headers(const HeaderTable& headers);

// The body read as text, cut to its first `limit` characters.
QString body_preview(const std::string& body, int limit);

}  // namespace kelvanor
