// The Linux side's programs for tests under Wine, through host_run.exe.
#include <gtest/gtest.h>

#include <stdexcept>

#include "host_programs.h"

namespace kelvanor::testing {

namespace {

constexpr int WINEPATH_TIMEOUT_MS = 30000;
constexpr int START_TIMEOUT_MS = 30000;
constexpr int START_ATTEMPTS = 3;

QString windows_path(const char* unix_path) {
  return QStringLiteral("Z:") + QString::fromUtf8(unix_path).replace('/', '\\');
}

// Wine now and then fails a start under load ("Internal error"); a fixture tries again
// rather than fail a test that is not about starting programs.
void start(QProcess& process, const QString& program, const QStringList& arguments) {
  for (int attempt = 1;; ++attempt) {
    process.start(program, arguments);
    if (process.waitForStarted(START_TIMEOUT_MS) || process.error() != QProcess::FailedToStart ||
        attempt == START_ATTEMPTS) {
      return;
    }
  }
}

}  // namespace

void start_host_program(QProcess& process, const QString& program, const QStringList& arguments) {
  start(process, windows_path(KELVANOR_HOST_RUN), QStringList{program} + arguments);
}

QString host_path(const QString& path) {
  QProcess winepath;
  start(winepath, QStringLiteral("winepath"), {QStringLiteral("-u"), path});
  const bool finished = winepath.waitForFinished(WINEPATH_TIMEOUT_MS);
  const QString unix_path = QString::fromUtf8(winepath.readAllStandardOutput()).trimmed();
  if (!finished || winepath.exitCode() != 0 || !unix_path.startsWith('/')) {
    const std::string what = "winepath gave no Linux path for " + path.toStdString() + ": " +
                             winepath.errorString().toStdString() + " " +
                             winepath.readAllStandardError().toStdString();
    ADD_FAILURE() << what;
    throw std::runtime_error(what);
  }
  return unix_path;
}

bool host_has_program(const QString& program) {
  QProcess probe;
  start_host_program(
      probe, QStringLiteral("sh"),
      {QStringLiteral("-c"), QStringLiteral("command -v \"$0\" >/dev/null"), program});
  return probe.waitForFinished(WINEPATH_TIMEOUT_MS) && probe.exitStatus() == QProcess::NormalExit &&
         probe.exitCode() == 0;
}

}  // namespace kelvanor::testing
