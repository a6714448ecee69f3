// The window redrawn by a refresh of the remote configuration from a real server on
// loopback.
#include <QLabel>
#include <QTimer>
#include <gmock/gmock.h>

#include "info/remote_config.h"
#include "served_launcher_fixture.h"

namespace kelvanor {
namespace {

// The fixture has the name of the class it tests, which is therefore spelled in full here.
class RemoteConfig : public testing::ServedLauncherTest {
 protected:
  void SetUp() override {
    ServedLauncherTest::SetUp();
    os.clear_record();
  }

  // Until the refresh in the background has reported.
  bool refreshed() {
    return testing::wait_until([&] {
      const auto lines = os.stdout_lines();
      return !lines.empty() && lines.back() == "[CONFIG] Remote config updated successfully";
    });
  }
};

TEST_F(RemoteConfig, RefreshReplacesTheDocumentAndRedrawsTheLabel) {
  build();
  os.clear_record();
  const QTimer* config_timer = child<QTimer>("config_timer");
  EXPECT_EQ(config_timer->interval(), 1800000);
  EXPECT_TRUE(config_timer->isActive());
  kelvanor::RemoteConfig& config = feature<kelvanor::RemoteConfig>();
  const QLabel* version_label = child<QLabel>("version_label");
  write_file("Launcher/version.txt", "1.2.0");
  server->route({{"path", "/config.json"}, {"body", R"({"client_version": "1.3.0"})"}});
  config.update_remote_config();
  ASSERT_TRUE(refreshed());
  EXPECT_EQ(config.document(), Json::parse(R"({"client_version": "1.3.0"})"));
  EXPECT_EQ(version_label->text(), "Version: 1.2.0 \u2192 1.3.0");
  EXPECT_EQ(os.stdout_lines().back(), "[CONFIG] Remote config updated successfully");

  // a failed refresh does not keep the previous document
  os.clear_record();
  server->route({{"path", "/config.json"}, {"status", 500}, {"body", ""}});
  config.update_remote_config();
  ASSERT_TRUE(refreshed());
  EXPECT_EQ(config.document(), Json::object());
  EXPECT_EQ(version_label->text(), "Version: 1.2.0 \u2192 Unknown");
  EXPECT_EQ(os.stdout_lines().back(), "[CONFIG] Remote config updated successfully");
}

TEST_F(RemoteConfig, ASlowRefreshKeepsTheWindowGoingAndThePreviousDocument) {
  server->route({{"path", "/config.json"}, {"body", R"({"client_version": "1.0"})"}});
  build();
  kelvanor::RemoteConfig& config = feature<kelvanor::RemoteConfig>();
  server->route({{"path", "/config.json"},
                 {"stall_before_seconds", 1},
                 {"body", R"({"client_version": "2.0"})"}});
  os.clear_record();
  config.update_remote_config();
  config.update_remote_config();  // a tick while the first is under way asks nothing more
  // the call is under way on its own thread: the window's events go on meanwhile
  bool ticked = false;
  QTimer::singleShot(0, [&] { ticked = true; });
  ASSERT_TRUE(testing::wait_until([&] { return ticked; }, 500));
  EXPECT_EQ(config.document(), Json::parse(R"({"client_version": "1.0"})"));
  ASSERT_TRUE(refreshed());
  EXPECT_EQ(config.document(), Json::parse(R"({"client_version": "2.0"})"));
  int requests = 0;
  for (const std::string& line : os.stdout_lines())
    requests += line.rfind("[REMOTE_CONFIG] Making request to", 0) == 0;
  EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace kelvanor
