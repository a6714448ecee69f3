// The remote configuration fetched by the window from a real server on loopback: every
// outcome with its console lines.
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

class RemoteConfig : public testing::ServedLauncherTest {
 protected:
  void SetUp() override {
    ServedLauncherTest::SetUp();
    build();
    os.clear_record();
  }

  std::string request_line() const {
    return "[REMOTE_CONFIG] Making request to: " + server->origin() + "/config.json";
  }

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
  build();
  const Json document = window->remote_config;
  EXPECT_EQ(document, Json::parse(GetParam().document));

  std::vector<std::string> lines = os.stdout_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[REMOTE_CONFIG] Making request to: " +
                          service.launcher_base_url.toStdString() + "/config.json");
  EXPECT_EQ(lines[1], HEADERS_LINE);
  // what the window does after the fetch is not this test's business
  std::vector<std::string> fetch_lines;
  for (std::size_t i = 2; i < lines.size() && lines[i].rfind("[REMOTE_CONFIG]", 0) == 0; ++i) {
    fetch_lines.push_back(lines[i]);
  }
  ASSERT_EQ(fetch_lines.size(), GetParam().lines.size()) << ::testing::PrintToString(fetch_lines);
  if (listener == "wrong_host" || listener == "untrusted") {
    // refused for its certificate, not for another failure
    std::vector<::testing::Matcher<std::string>> reasons;
    for (const std::string& words : testing::HttpsTestServer::refusal_words(listener)) {
      reasons.push_back(::testing::HasSubstr(words));
    }
    ASSERT_FALSE(fetch_lines.empty());
    EXPECT_THAT(fetch_lines.back(), ::testing::AnyOfArray(reasons));
  }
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
  window->fetch_remote_config();
  const std::string expected = "[REMOTE_CONFIG] Response content: " + body.substr(0, 200) + "...";
  EXPECT_THAT(os.stdout_lines(), ::testing::Contains(expected));

  // characters, not bytes: a Cyrillic text is cut after 200 letters
  os.clear_record();
  QString cyrillic = QString::fromUtf8("[\"") + QString(300, QChar(0x0416)) + "\"]";
  server->route({{"path", "/config.json"}, {"body", cyrillic.toStdString()}});
  window->fetch_remote_config();
  const std::string cut = "[REMOTE_CONFIG] Response content: " + cyrillic.left(200).toStdString() + "...";
  EXPECT_THAT(os.stdout_lines(), ::testing::Contains(cut));
}

TEST_F(RemoteConfig, RefreshReplacesTheDocumentAndRedrawsTheLabel) {
  EXPECT_EQ(window->config_timer->interval(), 1800000);
  EXPECT_TRUE(window->config_timer->isActive());
  write_file("Launcher/version.txt", "1.2.0");
  server->route({{"path", "/config.json"}, {"body", R"({"client_version": "1.3.0"})"}});
  window->update_remote_config();
  EXPECT_EQ(window->remote_config, Json::parse(R"({"client_version": "1.3.0"})"));
  EXPECT_EQ(window->version_label->text(), "Version: 1.2.0 \u2192 1.3.0");
  EXPECT_EQ(os.stdout_lines().back(), "[CONFIG] Remote config updated successfully");

  // a failed refresh does not keep the previous document
  os.clear_record();
  server->route({{"path", "/config.json"}, {"status", 500}, {"body", ""}});
  window->update_remote_config();
  EXPECT_EQ(window->remote_config, Json::object());
  EXPECT_EQ(window->version_label->text(), "Version: 1.2.0 \u2192 Unknown");
  EXPECT_EQ(os.stdout_lines().back(), "[CONFIG] Remote config updated successfully");
}

TEST_F(RemoteConfig, RequestCarriesTheInstalledVersion) {
  write_file("Launcher/version.txt", "1.2.0\n");
  server->route({{"path", "/config.json"}, {"body", "{}"}});
  window->fetch_remote_config();
  bool found = false;
  const nlohmann::ordered_json received = server->requests();
  for (const auto& header : received.back()["headers"]) {
    if (header[0] == "X-Launcher-Version") found = header[1] == "1.2.0";
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kelvanor
