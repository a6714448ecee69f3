#include "https_test_server.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <stdexcept>

#include "host_programs.h"

namespace kelvanor::testing {

namespace {

using Json = nlohmann::ordered_json;

constexpr int CERTS_TIMEOUT_MS = 15000;
constexpr int START_TIMEOUT_MS = 10000;
constexpr int COMMAND_TIMEOUT_MS = 10000;
constexpr int QUIT_TIMEOUT_MS = 3000;
constexpr int KILL_TIMEOUT_MS = 3000;

const char* const SERVER_SCRIPT = KELVANOR_SOURCE_DIR "/tests/support/https_test_server.py";
const char* const CERTS_SCRIPT = KELVANOR_SOURCE_DIR "/scripts/make-certs.sh";

bool is_ok(const Json& reply) { return reply.is_object() && reply.value("ok", false) == true; }

// what make-certs.sh makes and the server and its tests read
const char* const CERT_FILES[] = {"ca.pem",         "server.pem",     "server.key",
                                  "wrong-host.pem", "wrong-host.key", "untrusted.pem",
                                  "untrusted.key"};

// Makes the certificates in `dir`; the reason when it could not.
std::string make_certs(const QString& dir) {
  QProcess certs;
  start_host_program(certs, QStringLiteral("bash"),
                     {QString::fromUtf8(CERTS_SCRIPT), host_path(dir)});
  if (!certs.waitForFinished(CERTS_TIMEOUT_MS)) {
    certs.kill();
    certs.waitForFinished(KILL_TIMEOUT_MS);
    return "make-certs.sh did not finish: " + certs.errorString().toStdString();
  }
  if (certs.exitStatus() != QProcess::NormalExit || certs.exitCode() != 0) {
    return "make-certs.sh failed: " + certs.readAllStandardError().toStdString();
  }
  return {};
}

// The folder of the certificates: the test run's, or this process's own, made at the
// first call that needs them. Sets `error` when there is none.
QString certs_folder(std::string& error) {
  const QString given = qEnvironmentVariable("KELVANOR_TEST_CERTS");
  if (!given.isEmpty()) {
    for (const char* name : CERT_FILES) {
      if (!QFileInfo(QDir(given).filePath(QString::fromUtf8(name))).isFile()) {
        error = "the test run's certificates are not in " + given.toStdString() + " (no " + name +
                "): ctest makes them in the test_certs fixture";
        return {};
      }
    }
    return given;
  }
  static QTemporaryDir own;
  static bool made = false;
  if (!own.isValid()) {
    error = "no temporary folder for the certificates";
    return {};
  }
  if (!made) {
    error = make_certs(own.path());
    made = error.empty();
  }
  return made ? own.path() : QString();
}

}  // namespace

HttpsTestServer::HttpsTestServer() {
  std::string error;
  certs_dir_ = certs_folder(error);
  if (!error.empty()) fail(error);

  process_ = std::make_unique<QProcess>();
  // the server's complaints go straight to the test's output, and a full pipe can
  // never stall it
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  start_host_program(
      *process_, QStringLiteral("python3"),
      {QString::fromUtf8(SERVER_SCRIPT), QStringLiteral("--certs"), host_path(certs_dir_)});
  if (!process_->waitForStarted(START_TIMEOUT_MS)) {
    fail("python3 did not start: " + process_->errorString().toStdString());
  }
  const std::string line = read_line(START_TIMEOUT_MS);
  const Json ports = Json::parse(line, nullptr, false);
  if (!ports.is_object()) fail("unexpected first line: " + line);
  for (const char* name : {"good", "wrong_host", "untrusted", "plain"}) {
    if (!ports.contains(name) || !ports[name].is_number_integer()) {
      fail(std::string("no port for ") + name + " in: " + line);
    }
    ports_[name] = ports[name].get<int>();
  }
}

HttpsTestServer::~HttpsTestServer() { stop(); }

std::string HttpsTestServer::origin(const std::string& listener) const {
  const auto port = ports_.find(listener);
  if (port == ports_.end()) {
    ADD_FAILURE() << "no listener named " << listener;
    throw std::runtime_error("HttpsTestServer: no listener named " + listener);
  }
  const char* scheme = listener == "plain" ? "http" : "https";
  return std::string(scheme) + "://" + host() + ":" + std::to_string(port->second);
}

std::string HttpsTestServer::url(const std::string& path, const std::string& listener) const {
  return origin(listener) + (path.empty() || path.front() != '/' ? "/" : "") + path;
}

std::string HttpsTestServer::ca_bundle() const {
  return QDir(certs_dir_).filePath(QStringLiteral("ca.pem")).toStdString();
}

std::string HttpsTestServer::host() { return KELVANOR_TEST_SERVER_HOST; }

std::vector<std::string> HttpsTestServer::refusal_words(const std::string& listener) {
  if (listener == "wrong_host") {
    return {"no alternative certificate subject name matches target host name",
            "failed to match connection hostname"};
  }
  if (listener == "untrusted") {
    return {"unable to get local issuer certificate", "CERT_TRUST_IS_PARTIAL_CHAIN",
            "CERT_TRUST_IS_UNTRUSTED_ROOT"};
  }
  ADD_FAILURE() << "no refusal for the listener " << listener;
  return {};
}

std::vector<std::string> HttpsTestServer::reset_words() {
  // Linux; then Winsock's words, where Schannel may meet the reset sending as well
  return {"Recv failure: Connection reset by peer", "Recv failure: Connection was reset",
          "Send failure: Connection was reset"};
}

void HttpsTestServer::route(const Json& options) {
  Json cmd = {{"cmd", "route"}};
  for (const auto& [key, value] : options.items()) cmd[key] = value;
  const Json reply = command(cmd);
  if (!is_ok(reply)) fail("route refused: " + reply.dump(), false);
}

Json HttpsTestServer::requests() {
  const Json reply = command({{"cmd", "requests"}});
  if (!reply.is_object() || !reply.contains("requests") || !reply["requests"].is_array()) {
    fail("unexpected answer to requests: " + reply.dump(), false);
  }
  return reply["requests"];
}

std::vector<HttpsTestServer::Served> HttpsTestServer::served() {
  const auto text = [](const Json& value) -> std::optional<std::string> {
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
  };
  std::vector<Served> all;
  for (const Json& entry : requests()) {
    Served one;
    one.path = entry.value("path", "");
    one.range = text(entry.value("range", Json()));
    one.if_range = text(entry.value("if_range", Json()));
    const Json status = entry.value("status", Json());
    one.status = status.is_number_integer() ? status.get<int>() : 0;
    one.sent = entry.value("sent", 0LL);
    for (const Json& header : entry.value("headers", Json::array())) {
      if (header.size() == 2 &&
          QString::fromStdString(header[0].get<std::string>())
                  .compare(QStringLiteral("Accept-Encoding"), Qt::CaseInsensitive) == 0) {
        one.accept_encoding = header[1].get<std::string>();
      }
    }
    all.push_back(std::move(one));
  }
  return all;
}

std::string HttpsTestServer::file_option(const QString& path) {
  return host_path(path).toStdString();
}

void HttpsTestServer::delay_handshakes(double seconds) {
  const Json reply = command({{"cmd", "handshake_delay"}, {"seconds", seconds}});
  if (!is_ok(reply)) fail("handshake delay refused: " + reply.dump(), false);
}

void HttpsTestServer::clear() {
  const Json reply = command({{"cmd", "clear"}});
  if (!is_ok(reply)) fail("clear refused: " + reply.dump(), false);
}

Json HttpsTestServer::command(const Json& cmd) {
  if (!process_ || process_->state() != QProcess::Running) fail("the server is not running");
  process_->write(QByteArray::fromStdString(cmd.dump() + "\n"));
  if (!process_->waitForBytesWritten(COMMAND_TIMEOUT_MS)) fail("could not send " + cmd.dump());
  const std::string line = read_line(COMMAND_TIMEOUT_MS);
  Json reply = Json::parse(line, nullptr, false);
  if (reply.is_discarded()) fail("unreadable answer: " + line);
  return reply;
}

std::string HttpsTestServer::read_line(int timeout_ms) {
  const QDeadlineTimer deadline(timeout_ms);
  // every pass either gains bytes or waits out the rest of the deadline
  while (true) {
    const int end = unread_.indexOf('\n');
    if (end >= 0) {
      const std::string line = unread_.left(end).toStdString();
      unread_.remove(0, end + 1);
      return line;
    }
    if (deadline.hasExpired()) fail("no answer within " + std::to_string(timeout_ms) + " ms");
    if (!process_->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      unread_ += process_->readAllStandardOutput();
      if (unread_.contains('\n')) continue;
      if (process_->state() != QProcess::Running) {
        fail("the server ended (exit code " + std::to_string(process_->exitCode()) + ")");
      }
    }
    unread_ += process_->readAllStandardOutput();
  }
}

void HttpsTestServer::stop() noexcept {
  if (!process_) return;
  if (process_->state() != QProcess::NotRunning) {
    process_->write("{\"cmd\":\"quit\"}\n");
    process_->closeWriteChannel();
    if (!process_->waitForFinished(QUIT_TIMEOUT_MS)) {
      process_->kill();
      process_->waitForFinished(KILL_TIMEOUT_MS);
    }
  }
  process_.reset();
}

void HttpsTestServer::fail(const std::string& what, bool broken) {
  ADD_FAILURE() << "HttpsTestServer: " << what;
  // once an answer is missing, the next one read would belong to another command
  if (broken) stop();
  throw std::runtime_error("HttpsTestServer: " + what);
}

HttpsTestServer& SharedHttpsTestServer::get() {
  if (server_) return *server_;
  if (!start_error_.empty()) {
    ADD_FAILURE() << start_error_;
    throw std::runtime_error(start_error_);
  }
  try {
    server_ = std::make_unique<HttpsTestServer>();
  } catch (const std::runtime_error& error) {
    start_error_ = std::string("the suite's server could not start: ") + error.what();
    throw;
  }
  return *server_;
}

void SharedHttpsTestServer::reset() noexcept {
  server_.reset();
  start_error_.clear();
}

}  // namespace kelvanor::testing
