#include "fuzz_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <QLabel>

#include "base/dbg.h"
#include "fake_platform.h"

namespace kelvanor::fuzz {

namespace {

std::mutex body_mutex;
QByteArray served_body;

// Answers each connection with the served body and closes it.
int start_server() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("loopback server");
    std::abort();
  }
  std::thread([listener] {
    for (;;) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      QByteArray body;
      {
        std::lock_guard<std::mutex> lock(body_mutex);
        body = served_body;
      }
      const QByteArray answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      for (qsizetype sent = 0; sent < answer.size();) {
        const ssize_t put = send(client, answer.constData() + sent,
                                 static_cast<size_t>(answer.size() - sent), MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += put;
      }
      close(client);
    }
  }).detach();
  return ntohs(address.sin_port);
}

}  // namespace

QString scratch_folder() {
  // kept to the very end: the exit handler below runs after static objects are gone
  static const QString* folder = [] {
    const QByteArray root = qgetenv("KELVANOR_FUZZ_SCRATCH");
    const QString base = root.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(root);
    auto* path = new QString(base + "/kelvanor-fuzz-" + QString::number(getpid()));
    QDir(*path).removeRecursively();
    if (!QDir().mkpath(*path) || !QDir::setCurrent(*path)) {
      std::fprintf(stderr, "cannot use the scratch folder %s\n", qPrintable(*path));
      std::abort();
    }
    // the folder goes with the process, however it ends but a crash
    std::atexit([] { QDir(*folder).removeRecursively(); });
    return path;
  }();
  return *folder;
}

void empty_scratch_folder() {
  QDir folder(scratch_folder());
  for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                     QDir::Hidden | QDir::System)) {
    if (entry.isDir() && !entry.isSymLink()) {
      QDir(entry.filePath()).removeRecursively();
    } else {
      QFile::remove(entry.filePath());
    }
  }
  QDir::setCurrent(scratch_folder());
}

void write_file(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(content) != content.size()) {
    finding("cannot write the input to " + path.toStdString());
  }
}

QByteArray read_file(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void finding(const std::string& what) {
  std::string shown;
  for (const char c : what) {
    const auto byte = static_cast<unsigned char>(c);
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    shown += byte < 0x20 || byte == 0x7f ? std::string(escaped) : std::string(1, c);
  }
  std::fprintf(stderr, "==FINDING== %s\n", shown.c_str());
  std::fflush(stderr);
  std::abort();
}

struct Deadline::State {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread watch;
};

Deadline::Deadline(std::string what, int seconds) : state_(new State) {
  state_->watch = std::thread([state = state_, what = std::move(what), seconds] {
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->ended.wait_for(lock, std::chrono::seconds(seconds), [&] { return state->done; })) {
      finding(what + " did not end within " + std::to_string(seconds) + " s");
    }
  });
}

Deadline::~Deadline() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->done = true;
  }
  state_->ended.notify_one();
  state_->watch.join();
  delete state_;
}

void serve(const QByteArray& body) {
  std::lock_guard<std::mutex> lock(body_mutex);
  served_body = body;
}

void application() {
  static const bool made = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kelvanor-fuzz";
    static char* argv[] = {name, nullptr};
    // kept to the end, as the launcher keeps its own
    new QApplication(argc, argv);
    scratch_folder();
    QLabel warm_up(QStringLiteral("<b>News</b><br>\u00e9\u0436\u4e2d <i>text</i>"));
    warm_up.setWordWrap(true);
    warm_up.heightForWidth(400);
    warm_up.grab();
    return true;
  }();
  (void)made;
}

namespace {
testing::FakePlatform& fake_platform() {
  static testing::FakePlatform* fake = [] {
    auto* made = new testing::FakePlatform;
    set_dbg_platform(made);
    return made;
  }();
  return *fake;
}
}  // namespace

platform::Platform& os() { return fake_platform(); }

void forget_platform_record() { fake_platform().clear_record(); }

WebService web_service() {
  static const int port = start_server();
  WebService service;
  service.launcher_base_url = "http://127.0.0.1:" + QString::number(port);
  service.site_base_url = service.launcher_base_url;
  return service;
}

}  // namespace kelvanor::fuzz
