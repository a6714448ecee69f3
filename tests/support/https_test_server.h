// The HTTPS test server (https_test_server.py) as a test sees it: the test run's
// certificates, three loopback TLS listeners ("good", "wrong_host", "untrusted"), one
// plain HTTP listener ("plain") and scripted routes.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

class QProcess;

namespace kelvanor::testing {

class HttpsTestServer {
 public:
  // The certificates are those of the test run, made once by ctest (the test_certs
  // fixture) in the folder that KELVANOR_TEST_CERTS names as this program sees it;
  // without that variable (a test program run by hand) they are made once a process.
  // Fails the test and throws std::runtime_error when the server cannot be started.
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // "https://127.0.0.1:PORT/path" ("https://localhost:PORT/path" for Windows' Schannel);
  // "http://" for the "plain" listener
  std::string url(const std::string& path, const std::string& listener = "good") const;
  std::string origin(const std::string& listener = "good") const;
  // "127.0.0.1", or "localhost" for Windows' Schannel: the host of every origin
  static std::string host();
  // the CA that signed the "good" and "wrong_host" certificates
  std::string ca_bundle() const;
  // What curl says when it refuses the "wrong_host" or the "untrusted" listener, with
  // OpenSSL and with Schannel: a test of a refusal finds one of them, so that it does not
  // pass on a failure of another kind.
  static std::vector<std::string> refusal_words(const std::string& listener);
  // curl's whole message for a connection reset in the middle of a body, on each system
  static std::vector<std::string> reset_words();

  // {"path": "/x", "status": ..., "body": ..., ...}; see https_test_server.py. Ranges:
  // "ranges": true (206, multipart/byteranges, 416, ETag, Last-Modified, If-Range) or
  // "ignore" (validators, but always 200 with the whole body); faults:
  // "content_range_offset", "replace_after" + "replacement", "reset_after_bytes" with
  // "reset_times"; a body from disk: "file" with file_option(path).
  void route(const nlohmann::ordered_json& options);
  // [{"listener", "method", "path", "headers": [[name, value], ...], "range", "if_range",
  //   "status", "sent"}, ...] in arrival order
  nlohmann::ordered_json requests();
  // The same record, typed: what a test asserts about what was served.
  struct Served {
    std::string path;
    std::optional<std::string> range;     // the request's Range header
    std::optional<std::string> if_range;  // its If-Range header
    int status = 0;                       // 0: no head was sent (yet)
    long long sent = 0;                   // body bytes sent
    std::optional<std::string> accept_encoding;
  };
  std::vector<Served> served();
  // The value of a route's "file" for a file of ours: the path as the server sees it.
  static std::string file_option(const QString& path);
  // every TLS handshake from now on starts `seconds` late, until clear()
  void delay_handshakes(double seconds);
  // forgets routes, recorded requests and the handshake delay
  void clear();

 private:
  nlohmann::ordered_json command(const nlohmann::ordered_json& cmd);
  std::string read_line(int timeout_ms);
  void stop() noexcept;
  [[noreturn]] void fail(const std::string& what, bool broken = true);

  QString certs_dir_;
  std::unique_ptr<QProcess> process_;
  std::map<std::string, int> ports_;
  QByteArray unread_;  // stdout received but not yet a whole line
};

// One server for the tests of a suite, started by the first test that asks for it. A
// failure in SetUpTestSuite would only skip the suite's tests, so the start happens in
// a test, and a server that could not start fails every test that needs it.
class SharedHttpsTestServer {
 public:
  // Fails the current test and throws std::runtime_error when there is no server.
  HttpsTestServer& get();
  HttpsTestServer* operator->() { return &get(); }
  void reset() noexcept;

 private:
  std::unique_ptr<HttpsTestServer> server_;
  std::string start_error_;  // kept, so that later tests fail at once with the same words
};

}  // namespace kelvanor::testing
