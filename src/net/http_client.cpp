#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kelvanor {

namespace {

void ensure_curl_initialised() {
  // never cleaned up: a download thread may still be in a transfer when the process ends
  static const bool initialised = (curl_global_init(CURL_GLOBAL_DEFAULT), true);
  (void)initialised;
}

std::string trimmed(std::string text) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  return text;
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_https(const std::string& url) {
  return url.size() >= 8 && same_text_ignoring_case(std::string_view(url).substr(0, 8), "https://");
}

// The absolute address a Location value leads to from `base`, resolved as libcurl
// resolves it when it follows; empty when it cannot be resolved.
std::string redirect_target(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return {};
  std::string target(text);
  curl_free(text);
  return target;
}

using Clock = std::chrono::steady_clock;

constexpr int MAX_REDIRECTS = 10;

// The statuses that send the same request on to the address in Location; the other
// 3xx (300, 304, 305, 306) are final answers.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Transfer {
  CURL* handle = nullptr;
  long stall_limit_seconds = 0;
  Clock::time_point last_data = Clock::now();
  curl_off_t received_on_wire = 0;
  HttpResponse response;
  bool head_reported = false;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  std::size_t chunk_limit = 0;
  std::size_t body_limit = 0;  // 0: none
  std::size_t body_size = 0;
  std::optional<std::string> abort_reason;
  // the address of the response being received, and whether the chain has been on https
  std::string current_url;
  bool reached_https = false;
  long current_status = 0;
  std::optional<std::string> location;
  // set at the end of a head that leads on: the address of the next request
  std::optional<std::string> next_url;

  // Called at the end of each response head: a redirect that would leave https ends
  // the transfer before anything is asked of its target.
  bool end_of_head() {
    next_url.reset();
    if (!is_followed_redirect(current_status) || !location || location->empty()) return true;
    const std::string target = redirect_target(current_url, *location);
    if (target.empty()) {
      abort_reason = "Cannot follow the redirect to '" + *location + "'";
      return false;
    }
    if (reached_https && !is_https(target)) {
      abort_reason = "Refused a redirect from https to a non-https address: " + target;
      return false;
    }
    next_url = target;
    return true;
  }

  bool report_head() {
    head_reported = true;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    if (on_head && *on_head) abort_reason = (*on_head)(response);
    return !abort_reason;
  }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.last_data = Clock::now();
  const std::size_t length = size * count;
  std::string line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    // each response of a redirect chain starts afresh; only the last one counts
    transfer.response.headers.clear();
    transfer.location.reset();
    const std::size_t blank = line.find(' ');
    transfer.current_status = blank == std::string::npos ? 0 : std::atol(line.c_str() + blank + 1);
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = trimmed(line.substr(0, colon));
    std::string value = trimmed(line.substr(colon + 1));
    // the first Location of a response is the one followed
    if (!transfer.location && same_text_ignoring_case(name, "location")) transfer.location = value;
    transfer.response.headers.emplace_back(std::move(name), std::move(value));
  } else if (trimmed(line).empty() && !transfer.end_of_head()) {
    return 0;
  }
  return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.last_data = Clock::now();
  const std::size_t length = size * count;
  if (transfer.next_url) return length;  // the body of a redirect that is followed
  if (!transfer.head_reported && !transfer.report_head()) return 0;
  // counted after decoding, so that a small compressed body cannot fill the memory
  transfer.body_size += length;
  if (transfer.body_limit > 0 && transfer.body_size > transfer.body_limit) {
    transfer.abort_reason = "Response too large: more than " + std::to_string(transfer.body_limit) +
                            " bytes after decoding";
    return 0;
  }
  if (!transfer.on_chunk) {
    transfer.response.body.append(data, length);
    return length;
  }
  for (std::size_t done = 0; done < length;) {
    const std::size_t piece = std::min(transfer.chunk_limit, length - done);
    transfer.abort_reason = (*transfer.on_chunk)(std::string_view(data + done, piece));
    if (transfer.abort_reason) return 0;
    done += piece;
  }
  return length;
}

// libcurl's own low-speed check averages over several seconds, so a short burst before a
// stall would hide it; this bounds every silence instead.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  // counted before decoding: a compressed body may arrive steadily and yet give no
  // decoded byte for a long while
  if (received != transfer.received_on_wire) {
    transfer.received_on_wire = received;
    transfer.last_data = Clock::now();
  }
  if (Clock::now() - transfer.last_data < std::chrono::seconds(transfer.stall_limit_seconds))
    return 0;
  transfer.abort_reason = "Operation timed out: no data received for " +
                          std::to_string(transfer.stall_limit_seconds) + " seconds";
  return 1;
}

// The connection, its TLS handshake included, has a limit of its own: each wait for data
// is counted from the moment the connection is ready.
int on_connection_ready(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->last_data = Clock::now();
  return CURL_PREREQFUNC_OK;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList header_list(const HttpRequest& request) {
  struct curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    std::string line = name;
    line += ": ";
    line += value;
    raw_headers = curl_slist_append(raw_headers, line.c_str());
  }
  return HeaderList(raw_headers, curl_slist_free_all);
}

// What stays the same over every hop: the checks of the peer, the limits and the handlers.
void set_fixed_options(CURL* h, const HttpRequest& request, Transfer& transfer, curl_slist* headers,
                       char* error_words) {
  transfer.handle = h;
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  transfer.current_url = request.url;
  transfer.reached_https = is_https(request.url);
  transfer.body_limit = request.body_limit;
  // redirects are followed here, so that only the statuses that lead on are followed
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // a range counts bytes of the file as stored, which a compressed answer could not be cut
  // into nor joined from: a request with a Range header asks for the identity encoding
  const bool ranged = header_value(request.headers, "range").has_value();
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ranged ? "identity" : "gzip, deflate");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_bundle.c_str());
  if (!request.proxy.empty()) curl_easy_setopt(h, CURLOPT_PROXY, request.proxy.c_str());
  if (request.connections && request.connections->handle()) {
    curl_easy_setopt(h, CURLOPT_SHARE, request.connections->handle());
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.timeout_seconds);
  transfer.stall_limit_seconds = request.timeout_seconds;
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connection_ready);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_words);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // a streamed body arrives in pieces as large as its handler takes
  if (transfer.on_chunk) {
    curl_easy_setopt(
        h, CURLOPT_BUFFERSIZE,
        static_cast<long>(std::min<std::size_t>(transfer.chunk_limit, CURL_MAX_READ_SIZE)));
  }
}

// One request per hop, until a response that is not a redirect to follow, a fault, or
// the limit of redirects.
CURLcode follow_redirects(CURL* h, const HttpRequest& request, Transfer& transfer,
                          char* error_words) {
  const auto deadline = Clock::now() + std::chrono::seconds(request.whole_call_seconds);
  CURLcode code = CURLE_OK;
  for (int hop = 0;; ++hop) {
    curl_easy_setopt(h, CURLOPT_URL, transfer.current_url.c_str());
    // from an https address on, nothing else is asked
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, transfer.reached_https ? "https" : "http,https");
    if (request.whole_call_seconds > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    }
    transfer.next_url.reset();
    transfer.received_on_wire = 0;
    transfer.last_data = Clock::now();
    error_words[0] = '\0';
    code = curl_easy_perform(h);
    if (code != CURLE_OK || transfer.abort_reason || !transfer.next_url) break;
    if (hop == MAX_REDIRECTS) {
      transfer.abort_reason = "Maximum (" + std::to_string(MAX_REDIRECTS) + ") redirects followed";
      break;
    }
    transfer.current_url = *transfer.next_url;
    transfer.reached_https = transfer.reached_https || is_https(transfer.current_url);
  }
  return code;
}

HttpResult perform(const HttpRequest& request, Transfer& transfer) {
  ensure_curl_initialised();
  CurlHandle handle(curl_easy_init(), curl_easy_cleanup);
  HttpResult result;
  if (!handle) {
    result.error = "the HTTPS client could not be started";
    return result;
  }
  const HeaderList headers = header_list(request);
  char error_words[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  set_fixed_options(h, request, transfer, headers.get(), error_words);
  const CURLcode code = follow_redirects(h, request, transfer, error_words);
  if (code == CURLE_OK && !transfer.abort_reason && !transfer.head_reported) transfer.report_head();
  if (transfer.abort_reason) {
    result.error = transfer.abort_reason;
  } else if (code != CURLE_OK) {
    result.error = error_words[0] ? std::string(error_words) : curl_easy_strerror(code);
  }
  result.response = std::move(transfer.response);
  return result;
}

// A lock for each kind of thing a share holds, as libcurl may hold two kinds at once: the
// calls of one share come one after the other, and the locks only keep a call on another
// thread from meeting one still ending.
std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

std::mutex& share_lock(curl_lock_data data) {
  const auto kind = static_cast<std::size_t>(data);
  return share_locks[kind < share_locks.size() ? kind : 0];
}
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) { share_lock(data).lock(); }
void unlock_share(CURL*, curl_lock_data data, void*) { share_lock(data).unlock(); }

}  // namespace

HttpConnections::HttpConnections() {
  ensure_curl_initialised();
  CURLSH* share = curl_share_init();
  if (share) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  share_ = share;
}

HttpConnections::~HttpConnections() {
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

HttpResult http_get(const HttpRequest& request) {
  Transfer transfer;
  return perform(request, transfer);
}

HttpResult http_get_streamed(const HttpRequest& request, const HeadHandler& on_head,
                             const ChunkHandler& on_chunk, std::size_t chunk_limit) {
  Transfer transfer;
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;
  transfer.chunk_limit = std::max<std::size_t>(chunk_limit, 1);
  return perform(request, transfer);
}

std::optional<std::string> header_value(const HeaderTable& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_text_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace kelvanor
