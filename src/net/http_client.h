// The HTTPS client of the web service, on libcurl: one easy handle per call, peer and
// host verified, http and https only (also after a redirect), gzip and deflate decoded;
// a request that carries a Range header asks for the identity encoding instead.
// Redirects are followed for 301, 302, 303, 307 and 308 only. Once a call has reached an
// https address, a redirect to any other scheme is refused.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvanor {

using HeaderTable = std::vector<std::pair<std::string, std::string>>;

// Connections kept open from one call to the next, for calls that ask one server for
// several things in turn (the ranges of one file): each call after the first goes on
// over an open connection when the server keeps it, without a new TLS handshake. It
// must outlive every call that names it.
class HttpConnections {
 public:
  HttpConnections();
  ~HttpConnections();
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

  void* handle() const { return share_; }

 private:
  void* share_;
};

struct HttpRequest {
  std::string url;
  HeaderTable headers;
  // Bounds the connection and each wait for data, not the whole transfer.
  long timeout_seconds = 3;
  // Above 0, bounds the whole call as well: for a small document a trickle is as bad
  // as a silence.
  long whole_call_seconds = 0;
  // Above 0, a body longer than this once decoded ends the call with an error.
  std::size_t body_limit = 0;
  std::string ca_bundle;                   // PEM file to trust; empty: the system's store
  std::string proxy;                       // empty: libcurl's own choice (the usual environment)
  HttpConnections* connections = nullptr;  // none: the call's connection is its own
};

struct HttpResponse {
  long status = 0;
  HeaderTable headers;  // of the final response, in received order
  std::string body;
};

struct HttpResult {
  std::optional<std::string> error;  // the client's own words; nothing on success
  HttpResponse response;
};

// The whole body, decoded.
HttpResult http_get(const HttpRequest& request);

// Streams the body: `on_head` sees the final status and headers before the first
// chunk; `on_chunk` gets the decoded body in pieces of at most `chunk_limit` bytes.
// Either may return an error text to end the transfer with it.
using HeadHandler = std::function<std::optional<std::string>(const HttpResponse& head)>;
using ChunkHandler = std::function<std::optional<std::string>(std::string_view chunk)>;
HttpResult http_get_streamed(const HttpRequest& request, const HeadHandler& on_head,
                             const ChunkHandler& on_chunk, std::size_t chunk_limit);

// The value of the first header of that name, compared without regard to case.
std::optional<std::string> header_value(const HeaderTable& headers, std::string_view name);

}  // namespace kelvanor
