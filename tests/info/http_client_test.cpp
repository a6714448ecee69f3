// The HTTPS client against a real server on loopback that misbehaves on purpose.
#include "info/http_client.h"

#include <QElapsedTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "https_test_server.h"
#include "system_fixtures.h"
#include "info/web_service.h"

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

TEST_F(HttpClient, FollowsARedirectChainAndTheFinalStatusCounts) {
  server->route({{"path", "/a"}, {"redirect", "/b"}});
  server->route({{"path", "/b"}, {"redirect", server->url("/c")}});
  server->route({{"path", "/c"}, {"status", 404}, {"body", "gone"},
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

class Encoded : public HttpClient, public ::testing::WithParamInterface<const char*> {};

TEST_P(Encoded, BodiesAreDecoded) {
  const std::string body = R"({"client_version": "1.3.0", "padding": ")" + std::string(5000, 'x') + "\"}";
  server->route({{"path", "/enc"}, {"body", body}, {"encoding", GetParam()}});
  HttpResult result = http_get(request("/enc"));
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.response.body, body);
  EXPECT_EQ(header_value(result.response.headers, "Content-Encoding"), std::string(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Encodings, Encoded, ::testing::Values("gzip", "deflate"));

TEST_F(HttpClient, AStallIsEndedByTheTimeLimit) {
  for (const Json& stall : {Json{{"path", "/slow"}, {"stall_before_seconds", 8}, {"body", "late"}},
                            Json{{"path", "/slow"}, {"body", std::string(4000, 'y')},
                                 {"stall_after_bytes", 100}, {"stall_seconds", 8}}}) {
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

TEST_F(HttpClient, ASlowButSteadyBodyIsNotCutOff) {
  // 12 pieces, 0.3 s apart: longer than the limit in all, never silent for as long
  server->route({{"path", "/steady"}, {"body", std::string(1200, 'z')}, {"chunk_size", 100},
                 {"chunk_delay", 0.3}});
  HttpResult result = http_get(request("/steady"));
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.response.body.size(), 1200u);
}

TEST_F(HttpClient, ABodyWithoutALengthEndsWithTheConnectionAndIsWhole) {
  if (const auto why = testing::no_body_ended_by_the_close()) GTEST_SKIP() << *why;
  server->route({{"path", "/unsized"}, {"body", std::string(20000, 'u')}, {"content_length", nullptr},
                 {"chunk_size", 4096}, {"chunk_delay", 0.01}});
  HttpResult result = http_get(request("/unsized"));
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.response.body, std::string(20000, 'u'));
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
