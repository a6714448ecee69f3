// The remote configuration fetched from a real server on loopback: every outcome with its
// console lines, and the window redrawn by a refresh.
#include "info/remote_config.h"

#include <QLabel>
#include <QTimer>
#include <gmock/gmock.h>

#include "served_launcher_fixture.h"

namespace kelvanor {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

const std::string HEADERS_LINE =
    "[REMOTE_CONFIG] Headers: {'User-Agent': 'Tessarine-Launcher/1.0', 'X-Launcher-Name': "
    "'Tessarine', 'X-Launcher-Version': '1.0.0', 'Accept': '*/*', 'Accept-Language': "
    "'en-US,en;q=0.9', 'Connection': 'keep-alive', 'Cache-Control': 'no-cache', 'Pragma': "
    "'no-cache'}";

// The fixture has the name of the class it tests, which is therefore spelled in full here.
class RemoteConfig : public testing::ServedLauncherTest {
 protected:
  void SetUp() override {
    ServedLauncherTest::SetUp();
    os.clear_record();
  }

  // The configuration alone, on the service as the test has set it so far.
  kelvanor::RemoteConfig& remote() {
    if (!alone) alone = std::make_unique<kelvanor::RemoteConfig>(os, service);
    return *alone;
  }

  std::string request_line() const {
    return "[REMOTE_CONFIG] Making request to: " + server->origin() + "/config.json";
  }

  std::unique_ptr<kelvanor::RemoteConfig> alone;
};

struct Outcome {
  const char* name;
  nlohmann::ordered_json route;  // the answer to /config.json; a "listener" member picks another
  std::vector<std::string> lines;  // after the two request lines; a line ending in "*" is a prefix
  const char* document;
};

class RemoteConfigOutcome : public RemoteConfig, public ::testing::WithParamInterface<Outcome> {};

TEST_P(RemoteConfigOutcome, GivesTheDocumentOrTheEmptyOneWithItsLines) {
  nlohmann::ordered_json route = GetParam().route;
  std::string listener = "good";
  if (route.contains("listener")) {
    listener = route["listener"];
    route.erase("listener");
  }
  route["path"] = "/config.json";
  server->route(route);
  if (listener == "closed") {
    service.launcher_base_url = "https://127.0.0.1:1";
  } else {
    serve_from(listener);
  }
  const Json document = remote().fetch_remote_config();
  EXPECT_EQ(document, Json::parse(GetParam().document));

  std::vector<std::string> lines = os.stdout_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[REMOTE_CONFIG] Making request to: " +
                          service.launcher_base_url.toStdString() + "/config.json");
  EXPECT_EQ(lines[1], HEADERS_LINE);
  // what follows the fetch is not this test's business
  std::vector<std::string> fetch_lines;
  for (std::size_t i = 2; i < lines.size() && lines[i].rfind("[REMOTE_CONFIG]", 0) == 0; ++i) {
    fetch_lines.push_back(lines[i]);
  }
  ASSERT_EQ(fetch_lines.size(), GetParam().lines.size()) << ::testing::PrintToString(fetch_lines);
  for (std::size_t i = 0; i < fetch_lines.size(); ++i) {
    const std::string& want = GetParam().lines[i];
    if (!want.empty() && want.back() == '*') {
      EXPECT_THAT(fetch_lines[i], StartsWith(want.substr(0, want.size() - 1)));
    } else {
      EXPECT_EQ(fetch_lines[i], want);
    }
  }
}

using J = nlohmann::ordered_json;
INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteConfigOutcome,
    ::testing::Values(
        Outcome{"object", J{{"body", R"({"client_version": "1.3.0", "social": {}})"}},
                {"[REMOTE_CONFIG] Response status: 200",
                 R"([REMOTE_CONFIG] Response content: {"client_version": "1.3.0", "social": {}}...)"},
                R"({"client_version": "1.3.0", "social": {}})"},
        Outcome{"not_an_object", J{{"body", "[1, 2]"}},
                {"[REMOTE_CONFIG] Response status: 200", "[REMOTE_CONFIG] Response content: [1, 2]..."},
                "{}"},
        Outcome{"not_json", J{{"body", "<html>maintenance</html>"}},
                {"[REMOTE_CONFIG] Response status: 200",
                 "[REMOTE_CONFIG] Response content: <html>maintenance</html>...",
                 "[REMOTE_CONFIG] Failed to fetch: [json.exception.parse_error*"},
                "{}"},
        Outcome{"status_204", J{{"status", 204}, {"body", ""}},
                {"[REMOTE_CONFIG] Response status: 204", "[REMOTE_CONFIG] Response content: ...",
                 "[REMOTE_CONFIG] HTTP error: 204"},
                "{}"},
        Outcome{"status_304", J{{"status", 304}, {"body", ""}},
                {"[REMOTE_CONFIG] Response status: 304", "[REMOTE_CONFIG] Response content: ...",
                 "[REMOTE_CONFIG] HTTP error: 304"},
                "{}"},
        Outcome{"status_404", J{{"status", 404}, {"body", R"({"client_version": "9"})"}},
                {"[REMOTE_CONFIG] Response status: 404",
                 R"([REMOTE_CONFIG] Response content: {"client_version": "9"}...)",
                 "[REMOTE_CONFIG] HTTP error: 404"},
                "{}"},
        Outcome{"status_500", J{{"status", 500}, {"body", "oops"}},
                {"[REMOTE_CONFIG] Response status: 500", "[REMOTE_CONFIG] Response content: oops...",
                 "[REMOTE_CONFIG] HTTP error: 500"},
                "{}"},
        Outcome{"untrusted", J{{"listener", "untrusted"}, {"body", "{}"}},
                {"[REMOTE_CONFIG] Failed to fetch: *"}, "{}"},
        Outcome{"wrong_host", J{{"listener", "wrong_host"}, {"body", "{}"}},
                {"[REMOTE_CONFIG] Failed to fetch: *"}, "{}"},
        Outcome{"no_connection", J{{"listener", "closed"}},
                {"[REMOTE_CONFIG] Failed to fetch: Failed to connect*"}, "{}"},
        Outcome{"stall", J{{"stall_before_seconds", 10}, {"body", "{}"}},
                {"[REMOTE_CONFIG] Failed to fetch: *"}, "{}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteConfig, ContentLineHoldsTheFirstTwoHundredCharacters) {
  const std::string body = "{\"note\": \"" + std::string(300, 'a') + "\"}";
  server->route({{"path", "/config.json"}, {"body", body}});
  remote().fetch_remote_config();
  const std::string expected = "[REMOTE_CONFIG] Response content: " + body.substr(0, 200) + "...";
  EXPECT_THAT(os.stdout_lines(), ::testing::Contains(expected));

  // characters, not bytes: a Cyrillic text is cut after 200 letters
  os.clear_record();
  QString cyrillic = QString::fromUtf8("[\"") + QString(300, QChar(0x0416)) + "\"]";
  server->route({{"path", "/config.json"}, {"body", cyrillic.toStdString()}});
  remote().fetch_remote_config();
  const std::string cut = "[REMOTE_CONFIG] Response content: " + cyrillic.left(200).toStdString() + "...";
  EXPECT_THAT(os.stdout_lines(), ::testing::Contains(cut));
}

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
  EXPECT_EQ(config.document(), Json::parse(R"({"client_version": "1.3.0"})"));
  EXPECT_EQ(version_label->text(), "Version: 1.2.0 \u2192 1.3.0");
  EXPECT_EQ(os.stdout_lines().back(), "[CONFIG] Remote config updated successfully");

  // a failed refresh does not keep the previous document
  os.clear_record();
  server->route({{"path", "/config.json"}, {"status", 500}, {"body", ""}});
  config.update_remote_config();
  EXPECT_EQ(config.document(), Json::object());
  EXPECT_EQ(version_label->text(), "Version: 1.2.0 \u2192 Unknown");
  EXPECT_EQ(os.stdout_lines().back(), "[CONFIG] Remote config updated successfully");
}

TEST_F(RemoteConfig, RequestCarriesTheInstalledVersion) {
  write_file("Launcher/version.txt", "1.2.0\n");
  server->route({{"path", "/config.json"}, {"body", "{}"}});
  remote().fetch_remote_config();
  bool found = false;
  const nlohmann::ordered_json received = server->requests();
  for (const auto& header : received.back()["headers"]) {
    if (header[0] == "X-Launcher-Version") found = header[1] == "1.2.0";
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kelvanor
