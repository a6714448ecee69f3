// The HTTPS client against a real server on loopback that misbehaves on purpose.
#include "net/http_client.h"

#include <QElapsedTimer>
#include <array>
#include <cstdint>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "https_test_server.h"
#include "net/web_service.h"
#include "system_fixtures.h"

namespace kelvanor {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

class HttpClient : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override { server->clear(); }

  HttpRequest request(const std::string& path, const std::string& listener = "good") {
    HttpRequest r;
    r.url = server->url(path, listener);
    r.headers = request_headers(QString("2.4.1"));
    r.timeout_seconds = 2;
    r.ca_bundle = server->ca_bundle();
    return r;
  }

  static inline testing::SharedHttpsTestServer server;
};

TEST_F(HttpClient, SendsTheHeaderTableInOrderAndAsksForCompressedBodies) {
  server->route({{"path", "/config.json"}, {"body", "{}"}});
  HttpResult result = http_get(request("/config.json"));
  ASSERT_FALSE(result.error) << *result.error;
  Json received = server->requests();
  ASSERT_EQ(received.size(), 1u);
  std::vector<std::pair<std::string, std::string>> sent;
  std::string accept_encoding;
  for (const auto& header : received[0]["headers"]) {
    const std::string name = header[0], value = header[1];
    if (name == "Accept-Encoding") accept_encoding = value;
    if (name != "Host" && name != "Accept-Encoding") sent.emplace_back(name, value);
  }
  EXPECT_EQ(sent, request_headers(QString("2.4.1")));
  EXPECT_EQ(accept_encoding, "gzip, deflate");
}

TEST_F(HttpClient, ARangedRequestAsksForTheBytesAsStored) {
  server->route({{"path", "/update.zip"}, {"body", "0123456789"}, {"ranges", true}});
  HttpRequest ranged = request("/update.zip");
  ranged.headers.emplace_back("Range", "bytes=4-");

  const HttpResult result = http_get(ranged);

  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.response.status, 206);
  EXPECT_EQ(result.response.body, "456789");
  const auto served = server->served();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].range, "bytes=4-");
  EXPECT_EQ(served[0].accept_encoding, "identity");
}

TEST_F(HttpClient, FollowsARedirectChainAndTheFinalStatusCounts) {
  server->route({{"path", "/a"}, {"redirect", "/b"}});
  server->route({{"path", "/b"}, {"redirect", server->url("/c")}});
  server->route({{"path", "/c"},
                 {"status", 404},
                 {"body", "gone"},
                 {"headers", Json::array({Json::array({"X-Final", "yes"})})}});
  HttpResult result = http_get(request("/a"));
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.response.status, 404);
  EXPECT_EQ(result.response.body, "gone");
  EXPECT_EQ(header_value(result.response.headers, "x-final"), std::string("yes"));
  EXPECT_EQ(header_value(result.response.headers, "location"), std::nullopt);
}

TEST_F(HttpClient, ARedirectLoopEndsWithAnError) {
  server->route({{"path", "/loop"}, {"redirect", "/loop"}});
  HttpResult result = http_get(request("/loop"));
  ASSERT_TRUE(result.error);
  EXPECT_THAT(*result.error, HasSubstr("redirect"));
}

TEST_F(HttpClient, ARedirectToAnotherSchemeIsRefused) {
  for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x"}) {
    server->route({{"path", "/away"}, {"redirect", target}});
    HttpResult result = http_get(request("/away"));
    EXPECT_TRUE(result.error) << target;
  }
}

bool asked_for(const Json& received, const std::string& path) {
  for (const auto& entry : received) {
    if (entry["path"] == path) return true;
  }
  return false;
}

struct RedirectCase {
  const char* name;
  const char* start_listener;
  // hops as [path, listener of the next hop or "" for a relative redirect, next path]
  std::vector<std::array<const char*, 3>> hops;
  bool streamed;
  bool followed;  // false: refused before anything is asked over plain HTTP
};

class SchemeChange : public HttpClient, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(SchemeChange, AnHttpsCallNeverContinuesOverPlainHttp) {
  const RedirectCase& c = GetParam();
  for (const auto& [path, listener, next] : c.hops) {
    const std::string target = *listener ? server->url(next, listener) : std::string(next);
    server->route({{"path", path}, {"redirect", target}});
  }
  server->route({{"path", "/end"}, {"body", "arrived"}});
  const HttpRequest r = request(c.hops.front()[0], c.start_listener);
  std::string streamed_body;
  const HttpResult result =
      c.streamed ? http_get_streamed(
                       r, [](const HttpResponse&) { return std::optional<std::string>(); },
                       [&](std::string_view chunk) {
                         streamed_body.append(chunk);
                         return std::optional<std::string>();
                       },
                       8192)
                 : http_get(r);
  const Json received = server->requests();
  if (c.followed) {
    ASSERT_FALSE(result.error) << *result.error;
    EXPECT_EQ(c.streamed ? streamed_body : result.response.body, "arrived");
    return;
  }
  ASSERT_TRUE(result.error) << "followed to: " << received.back().dump();
  EXPECT_EQ(*result.error, "Refused a redirect from https to a non-https address: " +
                               server->url("/end", "plain"));
  EXPECT_EQ(result.response.body, "");
  EXPECT_EQ(streamed_body, "");
  EXPECT_FALSE(asked_for(received, "/end")) << received.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchemeChange,
    ::testing::Values(
        RedirectCase{"https_to_http", "good", {{"/a", "plain", "/end"}}, false, false},
        RedirectCase{"https_to_http_streamed", "good", {{"/a", "plain", "/end"}}, true, false},
        RedirectCase{"after_an_https_hop",
                     "good",
                     {{"/a", "", "/b"}, {"/b", "plain", "/end"}},
                     false,
                     false},
        RedirectCase{"back_down_after_an_upgrade",
                     "plain",
                     {{"/a", "good", "/b"}, {"/b", "plain", "/end"}},
                     false,
                     false},
        RedirectCase{"http_to_https", "plain", {{"/a", "good", "/end"}}, false, true},
        RedirectCase{"http_to_http", "plain", {{"/a", "plain", "/end"}}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct LargeBodyCase {
  const char* name;
  Json route;  // "pad_bytes" blanks before a small JSON body
  bool refused;
};

const char* const SMALL_DOCUMENT = R"({"client_version": "6.6.6"})";

class LargeBody : public HttpClient, public ::testing::WithParamInterface<LargeBodyCase> {};

TEST_P(LargeBody, ASmallDocumentIsCutOffOnceDecodedPastItsLimit) {
  Json route = GetParam().route;
  route["path"] = "/doc";
  route["body"] = SMALL_DOCUMENT;
  server->route(route);
  HttpRequest r = request("/doc");
  r.body_limit = DOCUMENT_SIZE_LIMIT;
  const HttpResult result = http_get(r);
  if (!GetParam().refused) {
    ASSERT_FALSE(result.error) << *result.error;
    EXPECT_EQ(result.response.body.size(), DOCUMENT_SIZE_LIMIT);
    return;
  }
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error, "Response too large: more than 4194304 bytes after decoding");
  EXPECT_LE(result.response.body.size(), DOCUMENT_SIZE_LIMIT);
}

const std::int64_t AT_LIMIT =
    static_cast<std::int64_t>(DOCUMENT_SIZE_LIMIT - std::strlen(SMALL_DOCUMENT));
INSTANTIATE_TEST_SUITE_P(
    Cases, LargeBody,
    ::testing::Values(
        LargeBodyCase{
            "gzip_bomb_of_two_gib", {{"pad_bytes", 2LL << 30}, {"encoding", "gzip"}}, true},
        LargeBodyCase{
            "deflate_bomb_of_one_gib", {{"pad_bytes", 1LL << 30}, {"encoding", "deflate"}}, true},
        LargeBodyCase{"plain_eight_mib", {{"pad_bytes", 8 << 20}}, true},
        LargeBodyCase{"one_byte_over", {{"pad_bytes", AT_LIMIT + 1}, {"encoding", "gzip"}}, true},
        LargeBodyCase{
            "exactly_at_the_limit", {{"pad_bytes", AT_LIMIT}, {"encoding", "gzip"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClient, AStreamedBodyHasNoSizeLimitOfItsOwn) {
  // the update package: far larger than any document, decoded from a small body
  server->route({{"path", "/zip"}, {"pad_bytes", 64 << 20}, {"encoding", "gzip"}, {"body", "end"}});
  std::size_t received = 0;
  const HttpResult result = http_get_streamed(
      request("/zip"), [](const HttpResponse&) { return std::optional<std::string>(); },
      [&](std::string_view chunk) {
        received += chunk.size();
        return std::optional<std::string>();
      },
      8192);
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(received, (64u << 20) + 3);
}

struct TrickleCase {
  const char* name;
  Json route;  // the answer to /slow: never silent for as long as the time limit
};

class Trickle : public HttpClient, public ::testing::WithParamInterface<TrickleCase> {};

TEST_P(Trickle, ASmallDocumentIsBoundedAsAWholeCall) {
  Json route = GetParam().route;
  route["path"] = "/slow";
  server->route(route);
  HttpRequest r = request("/slow");
  r.whole_call_seconds = 2;
  QElapsedTimer clock;
  clock.start();
  const HttpResult result = http_get(r);
  ASSERT_TRUE(result.error) << "the whole body came: " << result.response.body;
  EXPECT_THAT(*result.error, HasSubstr("timed out"));
  EXPECT_LT(clock.elapsed(), 8000) << "not bounded as a whole";  // the trickle lasts 10 s
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Trickle,
    ::testing::Values(TrickleCase{"a_byte_every_quarter_second",
                                  {{"body", std::string(40, 'x')}, {"trickle_ms", 250}}},
                      TrickleCase{"compressed_bytes_trickling",
                                  {{"body", std::string(4000, 'x') + "#" + std::string(4000, 'y')},
                                   {"encoding", "gzip"},
                                   {"trickle_ms", 250}}},
                      TrickleCase{"a_slow_head_then_a_trickle",
                                  {{"body", std::string(40, 'x')},
                                   {"stall_before_seconds", 1.5},
                                   {"trickle_ms", 250}}}),
    [](const auto& info) { return std::string(info.param.name); });

class Encoded : public HttpClient, public ::testing::WithParamInterface<const char*> {};

TEST_P(Encoded, BodiesAreDecoded) {
  const std::string body =
      R"({"client_version": "1.3.0", "padding": ")" + std::string(5000, 'x') + "\"}";
  server->route({{"path", "/enc"}, {"body", body}, {"encoding", GetParam()}});
  HttpResult result = http_get(request("/enc"));
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.response.body, body);
  EXPECT_EQ(header_value(result.response.headers, "Content-Encoding"), std::string(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Encodings, Encoded, ::testing::Values("gzip", "deflate"));

TEST_F(HttpClient, AStallIsEndedByTheTimeLimit) {
  for (const Json& stall : {Json{{"path", "/slow"}, {"stall_before_seconds", 8}, {"body", "late"}},
                            Json{{"path", "/slow"},
                                 {"body", std::string(4000, 'y')},
                                 {"stall_after_bytes", 100},
                                 {"stall_seconds", 8}}}) {
    server->route(stall);
    QElapsedTimer clock;
    clock.start();
    HttpResult result = http_get(request("/slow"));
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(result.error) << stall.dump();
    EXPECT_GE(elapsed, 1500) << *result.error;  // the limit is 2 s, the stall 8 s
    EXPECT_LT(elapsed, 6000) << *result.error;
  }
}

// The connection with its handshake has the limit, and so has each wait for data after it.
struct WaitCase {
  const char* name;
  double handshake_seconds;
  double first_byte_seconds;
  bool answered;
};

class Waits : public HttpClient, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(Waits, TheHandshakeAndTheFirstByteEachHaveTheWholeLimit) {
  const WaitCase& c = GetParam();
  server->delay_handshakes(c.handshake_seconds);
  server->route(
      {{"path", "/late"}, {"stall_before_seconds", c.first_byte_seconds}, {"body", "late"}});
  HttpRequest r = request("/late");
  // each wait stays well inside the limit, and both together do not: a loaded machine
  // must not move a case across it
  r.timeout_seconds = 4;
  const HttpResult result = http_get(r);
  if (c.answered) {
    ASSERT_FALSE(result.error) << *result.error;
    EXPECT_EQ(result.response.body, "late");
  } else {
    ASSERT_TRUE(result.error) << "answered after a handshake past the limit";
    // libcurl words its connect limit in the handshake "SSL connection timeout", and the
    // silence clock "timed out"; which one ends the call depends on the machine's pace
    EXPECT_THAT(*result.error, ::testing::AnyOf(HasSubstr("timed out"), HasSubstr("timeout")));
    EXPECT_TRUE(server->requests().empty()) << server->requests().dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Waits,
                         ::testing::Values(WaitCase{"slow_handshake_then_slow_first_byte", 2.5, 2.5,
                                                    true},
                                           WaitCase{"handshake_past_the_limit", 6, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the statuses that name a new address for the same request lead on.
struct RedirectStatus {
  int status;
  bool followed;
};

class RedirectStatuses : public HttpClient, public ::testing::WithParamInterface<RedirectStatus> {};

TEST_P(RedirectStatuses, OnlyTheFiveRedirectionsAreFollowed) {
  const auto [status, followed] = GetParam();
  server->route({{"path", "/from"}, {"status", status}, {"redirect", "/to"}});
  server->route({{"path", "/to"}, {"body", "arrived"}});
  long streamed_status = 0;
  std::string streamed_body;
  const HttpResult whole = http_get(request("/from"));
  const HttpResult streamed = http_get_streamed(
      request("/from"),
      [&](const HttpResponse& head) {
        streamed_status = head.status;
        return std::optional<std::string>();
      },
      [&](std::string_view chunk) {
        streamed_body.append(chunk);
        return std::optional<std::string>();
      },
      8192);
  ASSERT_FALSE(whole.error) << *whole.error;
  ASSERT_FALSE(streamed.error) << *streamed.error;
  std::vector<std::string> asked;
  for (const auto& entry : server->requests()) asked.push_back(entry["path"]);
  if (followed) {
    EXPECT_EQ(whole.response.status, 200);
    EXPECT_EQ(whole.response.body, "arrived");
    EXPECT_EQ(streamed_status, 200);
    EXPECT_EQ(streamed_body, "arrived");
    EXPECT_THAT(asked, ::testing::ElementsAre("/from", "/to", "/from", "/to"));
  } else {
    EXPECT_EQ(whole.response.status, status);
    EXPECT_EQ(header_value(whole.response.headers, "location"), std::string("/to"));
    EXPECT_EQ(streamed_status, status);
    EXPECT_THAT(asked, ::testing::ElementsAre("/from", "/from"));
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, RedirectStatuses,
                         ::testing::Values(RedirectStatus{300, false}, RedirectStatus{301, true},
                                           RedirectStatus{302, true}, RedirectStatus{303, true},
                                           RedirectStatus{304, false}, RedirectStatus{305, false},
                                           RedirectStatus{306, false}, RedirectStatus{307, true},
                                           RedirectStatus{308, true}),
                         [](const auto& info) { return std::to_string(info.param.status); });

TEST_F(HttpClient, ASlowButSteadyBodyIsNotCutOff) {
  // 12 pieces, 0.3 s apart: longer than the limit in all, never silent for as long
  server->route({{"path", "/steady"},
                 {"body", std::string(1200, 'z')},
                 {"chunk_size", 100},
                 {"chunk_delay", 0.3}});
  HttpResult result = http_get(request("/steady"));
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.response.body.size(), 1200u);
}

TEST_F(HttpClient, ABodyWithoutALengthEndsWithTheConnectionAndIsWhole) {
  if (const auto why = testing::no_body_ended_by_the_close()) GTEST_SKIP() << *why;
  server->route({{"path", "/unsized"},
                 {"body", std::string(20000, 'u')},
                 {"content_length", nullptr},
                 {"chunk_size", 4096},
                 {"chunk_delay", 0.01}});
  HttpResult result = http_get(request("/unsized"));
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.response.body, std::string(20000, 'u'));
}

TEST_F(HttpClient, ASteadyCompressedBodyIsNotCutOffWhileItGivesNothingDecoded) {
  // compresses to about 50 bytes that come 0.1 s apart: the decoder has nothing to give
  // for longer than the limit, yet the wire is never silent for as long
  server->route({{"path", "/steady"},
                 {"body", std::string(4000, 'x') + "#" + std::string(4000, 'y')},
                 {"encoding", "gzip"},
                 {"trickle_ms", 100}});
  std::string received;
  HttpResult result = http_get_streamed(
      request("/steady"), [](const HttpResponse&) { return std::optional<std::string>(); },
      [&](std::string_view chunk) {
        received.append(chunk);
        return std::optional<std::string>();
      },
      8192);
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(received.size(), 8001u);
}

struct RefusedCase {
  const char* name;
  const char* listener;
  // the reason in curl's words, with OpenSSL or with Schannel: one of them must be there,
  // so that a refusal for another reason does not pass
  std::vector<std::string> words;
};

class Refused : public HttpClient, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, CertificateOrConnectionProblemsAreErrorsInTheClientsWords) {
  server->route({{"path", "/config.json"}, {"body", "{}"}});
  const bool closed = std::string(GetParam().listener) == "closed";
  HttpRequest r = request("/config.json", closed ? "good" : GetParam().listener);
  if (closed) r.url = "https://127.0.0.1:1/config.json";
  HttpResult result = http_get(r);
  ASSERT_TRUE(result.error);
  std::vector<::testing::Matcher<std::string>> reasons;
  for (const std::string& words : GetParam().words) reasons.push_back(HasSubstr(words));
  EXPECT_THAT(*result.error, ::testing::AnyOfArray(reasons));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(RefusedCase{"wrong_host", "wrong_host",
                                  testing::HttpsTestServer::refusal_words("wrong_host")},
                      RefusedCase{"untrusted", "untrusted",
                                  testing::HttpsTestServer::refusal_words("untrusted")},
                      RefusedCase{"no_connection", "closed", {"Failed to connect"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClient, StreamedBodyComesInBoundedChunksAndAResetIsAnError) {
  const std::string body(50000, 'q');
  server->route({{"path", "/zip"}, {"body", body}});
  std::string received;
  std::size_t largest = 0;
  long status = 0;
  HttpResult result = http_get_streamed(
      request("/zip"),
      [&](const HttpResponse& head) -> std::optional<std::string> {
        status = head.status;
        return std::nullopt;
      },
      [&](std::string_view chunk) -> std::optional<std::string> {
        largest = std::max(largest, chunk.size());
        received.append(chunk);
        return std::nullopt;
      },
      8192);
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(received, body);
  EXPECT_LE(largest, 8192u);

  server->route({{"path", "/zip"}, {"body", body}, {"reset_after_bytes", 1000}});
  received.clear();
  result = http_get_streamed(
      request("/zip"), [](const HttpResponse&) { return std::optional<std::string>(); },
      [&](std::string_view chunk) {
        received.append(chunk);
        return std::optional<std::string>();
      },
      8192);
  ASSERT_TRUE(result.error);
  EXPECT_LT(received.size(), body.size());
}

TEST_F(HttpClient, AHandlerEndsTheTransferWithItsOwnWords) {
  server->route({{"path", "/zip"}, {"status", 403}, {"body", "no"}});
  int chunks = 0;
  HttpResult result = http_get_streamed(
      request("/zip"),
      [](const HttpResponse& head) -> std::optional<std::string> {
        return "File not found (HTTP " + std::to_string(head.status) + ")";
      },
      [&](std::string_view) {
        ++chunks;
        return std::optional<std::string>();
      },
      8192);
  EXPECT_EQ(result.error, std::string("File not found (HTTP 403)"));
  EXPECT_EQ(chunks, 0);
}

}  // namespace
}  // namespace kelvanor
