// The HTTPS test server seen from an independent client: curl when there is one,
// otherwise python's urllib, so that a fault of the server is not hidden by our own
// client having the same fault.
#include "https_test_server.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_programs.h"

namespace kelvanor::testing {
namespace {

using Json = nlohmann::ordered_json;

constexpr int CLIENT_TIMEOUT_SECONDS = 10;

// Prints the response as curl -i does, decoding gzip and deflate bodies like
// curl --compressed; when the transfer fails it prints what came and exits non-zero.
const char* const URLLIB_CLIENT = R"(
import gzip, ssl, sys, urllib.error, urllib.request, zlib
url, ca, timeout = sys.argv[1], sys.argv[2], float(sys.argv[3])
request = urllib.request.Request(url, headers={"Accept-Encoding": "gzip, deflate"})
for header in sys.argv[4:]:
    name, value = header.split(": ", 1)
    request.add_header(name, value)
try:
    response = urllib.request.urlopen(request, context=ssl.create_default_context(cafile=ca), timeout=timeout)
except urllib.error.HTTPError as error:
    response = error
except Exception as error:
    sys.stderr.write("%r\n" % error)
    sys.exit(1)
body, failed = b"", False
try:
    for _ in range(1 << 20):
        piece = response.read1(65536)
        if not piece:
            break
        body += piece
    if getattr(response, "length", None):
        raise EOFError("%d bytes announced but not sent" % response.length)
    encoding = response.headers.get("Content-Encoding")
    if encoding == "gzip":
        body = gzip.decompress(body)
    elif encoding == "deflate":
        body = zlib.decompress(body)
except Exception as error:
    sys.stderr.write("%r\n" % error)
    failed = True
out = sys.stdout.buffer
out.write(b"HTTP/1.1 %d %s\r\n" % (response.status, response.reason.encode("latin-1")))
for name, value in response.headers.items():
    out.write(("%s: %s\r\n" % (name, value)).encode("latin-1"))
out.write(b"\r\n" + body)
sys.exit(1 if failed else 0)
)";

struct Response {
  int exit_code = -1;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last response
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (QString::fromStdString(n).compare(QString::fromStdString(name), Qt::CaseInsensitive) ==
          0) {
        return v;
      }
    }
    return std::nullopt;
  }
};

// Splits "HEAD\r\n\r\nHEAD\r\n\r\nbody" as printed across redirects; keeps the last head.
Response parse(int exit_code, const std::string& out) {
  Response r;
  r.exit_code = exit_code;
  std::string rest = out;
  for (int hop = 0; hop < 10 && rest.rfind("HTTP/", 0) == 0; ++hop) {
    const auto end = rest.find("\r\n\r\n");
    if (end == std::string::npos) break;
    const QStringList lines = QString::fromStdString(rest.substr(0, end)).split("\r\n");
    rest = rest.substr(end + 4);
    r.status = lines.front().section(' ', 1, 1).toInt();
    r.headers.clear();
    for (int i = 1; i < lines.size(); ++i) {
      const int colon = lines[i].indexOf(':');
      r.headers.emplace_back(lines[i].left(colon).toStdString(),
                             lines[i].mid(colon + 1).trimmed().toStdString());
    }
    if (r.status / 100 != 3) break;
  }
  r.body = rest;
  return r;
}

std::unique_ptr<QProcess> start_client(const HttpsTestServer& server, const std::string& url,
                                       const std::vector<std::string>& request_headers) {
  auto process = std::make_unique<QProcess>();
  QStringList args;
  const QString ca_bundle = host_path(QString::fromStdString(server.ca_bundle()));
  if (host_has_program(QStringLiteral("curl"))) {
    args << "-sS"
         << "-i"
         << "-L"
         << "--compressed"
         << "--max-time" << QString::number(CLIENT_TIMEOUT_SECONDS) << "--cacert" << ca_bundle;
    for (const auto& h : request_headers) args << "-H" << QString::fromStdString(h);
    args << QString::fromStdString(url);
    start_host_program(*process, QStringLiteral("curl"), args);
  } else {
    args << "-c" << URLLIB_CLIENT << QString::fromStdString(url) << ca_bundle
         << QString::number(CLIENT_TIMEOUT_SECONDS);
    for (const auto& h : request_headers) args << QString::fromStdString(h);
    start_host_program(*process, QStringLiteral("python3"), args);
  }
  return process;
}

Response fetch(const HttpsTestServer& server, const std::string& url,
               const std::vector<std::string>& request_headers = {}) {
  auto client = start_client(server, url, request_headers);
  if (!client->waitForFinished((CLIENT_TIMEOUT_SECONDS + 5) * 1000)) {
    client->kill();
    client->waitForFinished(3000);
    ADD_FAILURE() << "the client did not finish: " << url;
    return {};
  }
  const int code = client->exitStatus() == QProcess::NormalExit ? client->exitCode() : -1;
  return parse(code, client->readAllStandardOutput().toStdString());
}

class HttpsTestServerTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { server_->clear(); }
  HttpsTestServer& server() { return server_.get(); }

 private:
  static inline SharedHttpsTestServer server_;
};

TEST_F(HttpsTestServerTest, AnswersARouteAndRecordsTheRequestAsReceived) {
  server().route(
      {{"path", "/config.json"},
       {"status", 201},
       {"headers", Json::array({Json::array({"X-First", "1"}), Json::array({"X-Second", "2"})})},
       {"body", "{\"client_version\": \"1.0\"}"}});

  const Response r = fetch(server(), server().url("/config.json"), {"X-Kelvanor-Probe: Yes"});

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{\"client_version\": \"1.0\"}");
  ASSERT_GE(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0], std::make_pair(std::string("X-First"), std::string("1")));
  EXPECT_EQ(r.headers[1], std::make_pair(std::string("X-Second"), std::string("2")));

  const Json requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["listener"], "good");
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/config.json");
  EXPECT_NE(std::find(requests[0]["headers"].begin(), requests[0]["headers"].end(),
                      Json::array({"X-Kelvanor-Probe", "Yes"})),
            requests[0]["headers"].end())
      << requests[0]["headers"].dump();
}

TEST_F(HttpsTestServerTest, ClearForgetsRoutesAndRequests) {
  server().route({{"path", "/a"}, {"body", "a"}});
  ASSERT_EQ(fetch(server(), server().url("/a")).status, 200);

  server().clear();

  EXPECT_TRUE(server().requests().empty());
  const Response r = fetch(server(), server().url("/a"));
  EXPECT_EQ(r.status, 404);
  EXPECT_FALSE(r.body.empty());
}

TEST_F(HttpsTestServerTest, AStalledRequestHoldsUpNoOther) {
  server().route({{"path", "/slow"}, {"body", "late"}, {"stall_before_seconds", 60}});
  server().route({{"path", "/quick"}, {"body", "now"}});
  auto slow = start_client(server(), server().url("/slow"), {});

  // the request counts as received once its headers are read, before the stall ends
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    seen = !server().requests().empty();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(seen);

  const Response quick = fetch(server(), server().url("/quick"));
  EXPECT_EQ(quick.exit_code, 0);
  EXPECT_EQ(quick.body, "now");
  slow->kill();
  slow->waitForFinished(3000);
}

struct EndingCase {
  const char* name;
  const char* route;  // JSON options for "/x"
  bool completes;
  int status;
  std::string body;                         // what arrived, also when the transfer failed
  std::string header;                       // checked when not empty
  std::optional<std::string> header_value;  // none: the header must be absent

  friend void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }
};

const EndingCase ENDING_CASES[] = {
    {"plain", R"({"body": "0123456789abcdefghij"})", true, 200, "0123456789abcdefghij",
     "Content-Length", "20"},
    {"gzip", R"({"body": "0123456789abcdefghij", "encoding": "gzip"})", true, 200,
     "0123456789abcdefghij", "Content-Encoding", "gzip"},
    {"deflate", R"({"body": "0123456789abcdefghij", "encoding": "deflate"})", true, 200,
     "0123456789abcdefghij", "Content-Encoding", "deflate"},
    {"binary", R"({"body_b64": "AAEC/w=="})", true, 200, std::string("\0\1\2\xff", 4), "", ""},
    {"ended_by_close", R"({"body": "0123456789abcdefghij", "content_length": null})", true, 200,
     "0123456789abcdefghij", "Content-Length", std::nullopt},
    {"in_pieces", R"({"body": "0123456789abcdefghij", "chunk_size": 3, "chunk_delay": 0.01})", true,
     200, "0123456789abcdefghij", "", ""},
    {"stall_midway",
     R"({"body": "0123456789abcdefghij", "stall_after_bytes": 4, "stall_seconds": 0.2})", true, 200,
     "0123456789abcdefghij", "", ""},
    {"redirected", R"({"redirect": "/target"})", true, 200, "arrived", "", ""},
    {"status_and_header", R"({"status": 503, "headers": [["Retry-After", "5"]], "body": "busy"})",
     true, 503, "busy", "Retry-After", "5"},
    {"reset", R"({"body": "0123456789abcdefghij", "reset_after_bytes": 5})", false, 200, "01234",
     "Content-Length", "20"},
    {"shorter_than_announced", R"({"body": "0123456789abcdefghij", "content_length": 100})", false,
     200, "0123456789abcdefghij", "Content-Length", "100"},
    {"trickle", R"({"body": "0123456789", "trickle_ms": 20})", true, 200, "0123456789", "", ""},
    {"nested", R"({"body": "{\"a\": $NEST}", "nest": 4})", true, 200, "{\"a\": [[[[]]]]}", "", ""},
    {"padded", R"({"body": "{}", "pad_bytes": 5})", true, 200, "     {}", "Content-Length", "7"},
    // several repeated blocks and a rest: the compressed form and its check sum must hold
    {"padded_gzip", R"({"body": "{}", "pad_bytes": 3145733, "encoding": "gzip"})", true, 200,
     std::string(3145733, ' ') + "{}", "Content-Encoding", "gzip"},
    {"padded_deflate", R"({"body": "{}", "pad_bytes": 2097152, "encoding": "deflate"})", true, 200,
     std::string(2097152, ' ') + "{}", "Content-Encoding", "deflate"},
};

class ResponseEnding : public HttpsTestServerTest,
                       public ::testing::WithParamInterface<EndingCase> {};

TEST_P(ResponseEnding, ReachesTheClientAsScripted) {
  const EndingCase& c = GetParam();
  Json options = Json::parse(c.route);
  options["path"] = "/x";
  server().route(options);
  server().route({{"path", "/target"}, {"body", "arrived"}});

  const Response r = fetch(server(), server().url("/x"));

  EXPECT_EQ(r.exit_code == 0, c.completes) << "exit code " << r.exit_code;
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.body, c.body);
  if (!c.header.empty()) {
    EXPECT_EQ(r.header(c.header), c.header_value);
  }
}

INSTANTIATE_TEST_SUITE_P(HttpsTestServer, ResponseEnding, ::testing::ValuesIn(ENDING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpsTestServerTest, ThePlainListenerServesTheSameRoutesWithoutTls) {
  server().route({{"path", "/x"}, {"body", "over http"}});
  server().route({{"path", "/down"}, {"redirect", server().url("/x", "plain")}});

  const Response direct = fetch(server(), server().url("/x", "plain"));
  const Response redirected = fetch(server(), server().url("/down"));

  EXPECT_EQ(server().url("/x", "plain").rfind("http://" + HttpsTestServer::host() + ":", 0), 0u);
  EXPECT_EQ(direct.exit_code, 0);
  EXPECT_EQ(direct.body, "over http");
  EXPECT_EQ(redirected.body, "over http");
  const Json requests = server().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["listener"], "plain");
  EXPECT_EQ(requests[1]["listener"], "good");
  EXPECT_EQ(requests[2]["listener"], "plain");
}

TEST_F(HttpsTestServerTest, ABombIsSmallOnTheWire) {
  // two GiB of blanks behind a body of about two MB
  server().route(
      {{"path", "/bomb"}, {"body", "{}"}, {"pad_bytes", 2LL << 30}, {"encoding", "gzip"}});
  QProcess client;
  start_host_program(client, QStringLiteral("python3"),
                     {"-c",
                      "import ssl, sys, urllib.request\n"
                      "r = urllib.request.urlopen(sys.argv[1], "
                      "context=ssl.create_default_context(cafile=sys.argv[2]))\n"
                      "print(len(r.read()), r.headers['Content-Encoding'])\n",
                      QString::fromStdString(server().url("/bomb")),
                      host_path(QString::fromStdString(server().ca_bundle()))});
  ASSERT_TRUE(client.waitForFinished(CLIENT_TIMEOUT_SECONDS * 1000));
  const QStringList words = QString::fromUtf8(client.readAllStandardOutput()).split(' ');
  ASSERT_EQ(words.size(), 2) << client.readAllStandardError().toStdString();
  EXPECT_LT(words[0].toLongLong(), 4LL << 20);
  EXPECT_EQ(words[1].trimmed(), "gzip");
}

struct RangeCase {
  const char* name;
  const char* route;  // JSON options for "/r", whose body is "0123456789"
  std::vector<std::string> request_headers;
  int status;
  std::string body;
  std::string header;
  std::optional<std::string> header_value;  // none: the header must be absent

  friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }
};

const char* const MULTIPART_BODY =
    "--kelvanor-byteranges\r\nContent-Type: application/octet-stream\r\n"
    "Content-Range: bytes 0-1/10\r\n\r\n01\r\n"
    "--kelvanor-byteranges\r\nContent-Type: application/octet-stream\r\n"
    "Content-Range: bytes 8-9/10\r\n\r\n89\r\n"
    "--kelvanor-byteranges--\r\n";

const RangeCase RANGE_CASES[] = {
    {"first_to_last",
     R"({"ranges": true})",
     {"Range: bytes=2-5"},
     206,
     "2345",
     "Content-Range",
     "bytes 2-5/10"},
    {"to_the_end",
     R"({"ranges": true})",
     {"Range: bytes=7-"},
     206,
     "789",
     "Content-Range",
     "bytes 7-9/10"},
    {"suffix",
     R"({"ranges": true})",
     {"Range: bytes=-3"},
     206,
     "789",
     "Content-Range",
     "bytes 7-9/10"},
    {"past_the_end",
     R"({"ranges": true})",
     {"Range: bytes=8-100"},
     206,
     "89",
     "Content-Range",
     "bytes 8-9/10"},
    {"unsatisfiable",
     R"({"ranges": true})",
     {"Range: bytes=10-"},
     416,
     "",
     "Content-Range",
     "bytes */10"},
    {"malformed_is_ignored",
     R"({"ranges": true})",
     {"Range: bytes=5-2"},
     200,
     "0123456789",
     "Content-Range",
     std::nullopt},
    {"several_as_multipart",
     R"({"ranges": true})",
     {"Range: bytes=0-1,8-"},
     206,
     MULTIPART_BODY,
     "Content-Type",
     "multipart/byteranges; boundary=kelvanor-byteranges"},
    {"if_range_other_etag",
     R"({"ranges": true, "etag": "\"v1\""})",
     {"Range: bytes=2-", "If-Range: \"v0\""},
     200,
     "0123456789",
     "ETag",
     "\"v1\""},
    {"if_range_same_etag",
     R"({"ranges": true, "etag": "\"v1\""})",
     {"Range: bytes=2-", "If-Range: \"v1\""},
     206,
     "23456789",
     "ETag",
     "\"v1\""},
    {"if_range_weak_etag",
     R"({"ranges": true, "etag": "W/\"v1\""})",
     {"Range: bytes=2-", "If-Range: W/\"v1\""},
     200,
     "0123456789",
     "ETag",
     "W/\"v1\""},
    {"if_range_same_date",
     R"({"ranges": true, "last_modified": "Fri, 01 Jan 2027 00:00:00 GMT"})",
     {"Range: bytes=2-", "If-Range: Fri, 01 Jan 2027 00:00:00 GMT"},
     206,
     "23456789",
     "Last-Modified",
     "Fri, 01 Jan 2027 00:00:00 GMT"},
    {"no_validators",
     R"({"ranges": true, "etag": null, "last_modified": null})",
     {"Range: bytes=2-"},
     206,
     "23456789",
     "ETag",
     std::nullopt},
    {"ranges_ignored",
     R"({"ranges": "ignore"})",
     {"Range: bytes=2-"},
     200,
     "0123456789",
     "Accept-Ranges",
     "bytes"},
    {"wrong_content_range",
     R"({"ranges": true, "content_range_offset": 1})",
     {"Range: bytes=2-5"},
     206,
     "2345",
     "Content-Range",
     "bytes 3-6/10"},
    {"route_without_ranges", R"({})", {"Range: bytes=2-"}, 200, "0123456789", "ETag", std::nullopt},
};

class RangeAnswer : public HttpsTestServerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeAnswer, ReachesTheClientAsAsked) {
  const RangeCase& c = GetParam();
  Json options = Json::parse(c.route);
  options["path"] = "/r";
  options["body"] = "0123456789";
  server().route(options);

  const Response r = fetch(server(), server().url("/r"), c.request_headers);

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.body, c.body);
  EXPECT_EQ(r.header(c.header), c.header_value);
}

INSTANTIATE_TEST_SUITE_P(HttpsTestServer, RangeAnswer, ::testing::ValuesIn(RANGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpsTestServerTest, AFileIsResetOnceResumedThenReplacedAndTheRecordShowsWhatWasSent) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::string content;
  for (int i = 0; content.size() < 300000; ++i) content += std::to_string(i) + ",";
  const QString path = dir.filePath(QStringLiteral("package.bin"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content.data(), static_cast<qint64>(content.size())),
              static_cast<qint64>(content.size()));
  }
  server().route({{"path", "/p"},
                  {"file", HttpsTestServer::file_option(path)},
                  {"ranges", true},
                  {"reset_after_bytes", 100000},
                  {"reset_times", 1},
                  {"replace_after", 2},
                  {"replacement", {{"body", "new"}}}});

  const Response broken = fetch(server(), server().url("/p"));
  const std::optional<std::string> etag = broken.header("ETag");
  ASSERT_TRUE(etag.has_value());
  const Response rest =
      fetch(server(), server().url("/p"), {"Range: bytes=100000-", "If-Range: " + *etag});
  const Response replaced = fetch(server(), server().url("/p"));

  EXPECT_NE(broken.exit_code, 0);
  EXPECT_EQ(broken.body, content.substr(0, 100000));
  EXPECT_EQ(rest.exit_code, 0);
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(rest.body, content.substr(100000));
  EXPECT_EQ(replaced.body, "new");
  EXPECT_NE(replaced.header("ETag"), etag);
  const std::vector<HttpsTestServer::Served> served = server().served();
  ASSERT_EQ(served.size(), 3u);
  EXPECT_EQ(served[0].range, std::nullopt);
  EXPECT_EQ(served[0].status, 200);
  EXPECT_EQ(served[0].sent, 100000);
  EXPECT_EQ(served[1].range, "bytes=100000-");
  EXPECT_EQ(served[1].if_range, etag);
  EXPECT_EQ(served[1].status, 206);
  EXPECT_EQ(served[1].sent, static_cast<long long>(content.size()) - 100000);
  EXPECT_EQ(served[2].status, 200);
  EXPECT_EQ(served[2].sent, 3);
}

struct CertificateCase {
  const char* listener;
  bool trusted;

  friend void PrintTo(const CertificateCase& c, std::ostream* os) { *os << c.listener; }
};

class Certificate : public HttpsTestServerTest,
                    public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(Certificate, IsAcceptedOnlyWhenSignedByTheTestCaForThisHost) {
  server().route({{"path", "/config.json"}, {"body", "{}"}});

  const Response r = fetch(server(), server().url("/config.json", GetParam().listener));

  EXPECT_EQ(r.exit_code == 0, GetParam().trusted);
  // a refused handshake never gets as far as a request
  EXPECT_EQ(server().requests().size(), GetParam().trusted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(HttpsTestServer, Certificate,
                         ::testing::Values(CertificateCase{"good", true},
                                           CertificateCase{"wrong_host", false},
                                           CertificateCase{"untrusted", false}),
                         [](const auto& info) { return std::string(info.param.listener); });

}  // namespace
}  // namespace kelvanor::testing
