// The row of social buttons that the window builds from the first remote document.
#include <QPushButton>
#include <gmock/gmock.h>

#include "info/remote_config.h"
#include "served_launcher_fixture.h"

namespace kelvanor {
namespace {

class SocialRow : public testing::ServedLauncherTest {};

TEST_F(SocialRow, OnlyWebAddressesBecomeButtonsInNetworkOrder) {
  server->route({{"path", "/config.json"}, {"body", R"({
    "social": {"facebook": "#", "youtube": "file:///C:/Windows/notepad.exe",
               "tiktok": {"a": 1}, "discord": "https://discord.example/our server"},
    "facebook_url": "https://fb.example/k"})"}});
  build();
  QList<QPushButton*> social;
  for (const char* name : {"facebook_btn", "youtube_btn", "tiktok_btn", "discord_btn"}) {
    if (auto* button = window->findChild<QPushButton*>(name)) social.append(button);
  }
  ASSERT_EQ(social.size(), 1);
  EXPECT_EQ(social[0]->objectName(), "discord_btn");
  EXPECT_EQ(social[0]->toolTip(), "Discord");
  EXPECT_EQ(social[0]->accessibleName(), "Discord");
  EXPECT_EQ(social[0]->iconSize(), QSize(25, 25));
  EXPECT_THAT(os.stdout_lines(),
              ::testing::Contains(
                  "[CONFIG] Skipped the youtube link: only http and https addresses are opened"));
}

// The row is that of the first document; new addresses wait for the next start.
TEST_F(SocialRow, ARefreshedDocumentLeavesTheRowAsBuilt) {
  server->route(
      {{"path", "/config.json"}, {"body", R"({"social": {"facebook": "https://fb.example/k"}})"}});
  build();
  feature<RemoteConfig>().replace(Json::parse(R"({"discord_url": "https://discord.example/k"})"));
  EXPECT_NE(window->findChild<QPushButton*>("facebook_btn"), nullptr);
  EXPECT_EQ(window->findChild<QPushButton*>("discord_btn"), nullptr);
}

TEST_F(SocialRow, AnAddressThatIsNoAddressIsLoggedWithItsReason) {
  server->route(
      {{"path", "/config.json"}, {"body", R"({"social": {"discord": "https://exa mple.org/"}})"}});
  build();
  EXPECT_EQ(window->findChild<QPushButton*>("discord_btn"), nullptr);
  EXPECT_THAT(os.stdout_lines(),
              ::testing::Contains(::testing::StartsWith(
                  "[CONFIG] Skipped the discord link: not a valid address: Invalid hostname")));
}

}  // namespace
}  // namespace kelvanor
