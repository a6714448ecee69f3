// Closing the window while background work runs ends the process at once, cleanly.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "https_test_server.h"

namespace kelvanor {
namespace {

class ExitWhileWorking : public ::testing::TestWithParam<const char*> {};

TEST_P(ExitWhileWorking, EndsAtOnceWithStatusZero) {
  testing::HttpsTestServer server;
  server.route({{"path", "/config.json"}, {"body", R"({"client_version": "2.0"})"}});
  // a download that would hang for half a minute
  server.route({{"path", "/update/update.zip"}, {"stall_before_seconds", 30}, {"body", ""}});
  QTemporaryDir game;
  ASSERT_TRUE(game.isValid());
  QDir(game.path()).mkdir("Launcher");
  if (std::string(GetParam()) == "generation") {
    // equal versions and no manifest: FULL CHECK generates it, over a large file
    server.route({{"path", "/config.json"}, {"body", "{}"}});
    QFile big(game.path() + "/big.dll");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(1024LL * 1024 * 1024));  // sparse: cheap to make, slow to digest
  }
  QProcess launcher;
  launcher.setWorkingDirectory(game.path());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  // a single-instance lock of its own, so that parallel tests do not meet as a second launcher
  environment.insert("XDG_RUNTIME_DIR", game.path());
  launcher.setProcessEnvironment(environment);
  launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer clock;
  clock.start();
  launcher.start(KELVANOR_EXIT_PROBE, {QString::fromStdString(server.origin()),
                                       QString::fromStdString(server.ca_bundle()), "300"});
  ASSERT_TRUE(launcher.waitForFinished(20000)) << "the process outlived its window";
  EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(launcher.exitCode(), 0);
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_FALSE(QFile::exists(game.path() + "/update_hashes.json"));
}

INSTANTIATE_TEST_SUITE_P(Work, ExitWhileWorking, ::testing::Values("download", "generation"));

}  // namespace
}  // namespace kelvanor
