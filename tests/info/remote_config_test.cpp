// The remote configuration fetched from a real server on loopback: every outcome with its
// console lines.
#include "info/remote_config.h"

#include <gmock/gmock.h>

#include "info/remote_settings.h"
#include "served_folder_fixture.h"
#include "update/version_tracking.h"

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
class RemoteConfig : public testing::ServedFolderTest {
 protected:
  void SetUp() override {
    ServedFolderTest::SetUp();
    os.clear_record();
  }

  // Until the refresh in the background has reported.
  bool refreshed() {
    return testing::wait_until([&] {
      const auto lines = os.stdout_lines();
      return !lines.empty() && lines.back() == "[CONFIG] Remote config updated successfully";
    });
  }

  // The configuration alone, on the service as the test has set it so far.
  kelvanor::RemoteConfig& remote() {
    if (!alone)
      alone = std::make_unique<kelvanor::RemoteConfig>(
          os, service, [] { return kelvanor::get_request_headers(); });
    return *alone;
  }

  std::string request_line() const {
    return "[REMOTE_CONFIG] Making request to: " + server->origin() + "/config.json";
  }

  std::unique_ptr<kelvanor::RemoteConfig> alone;
};

struct Outcome {
  const char* name;
  // the answer to /config.json; a "listener" member picks another, a "downgrade" member
  // redirects to a document on the plain HTTP listener
  nlohmann::ordered_json route;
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
  if (route.contains("downgrade")) {
    route.erase("downgrade");
    route["redirect"] = server->url("/plain/config.json", "plain");
    server->route({{"path", "/plain/config.json"}, {"body", R"({"client_version": "6.6.6"})"}});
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
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
const std::string DEEP_SOCIAL = R"({"social": )" + nested_arrays(100000) + "}";
const std::string DEEP_VERSION = R"({"client_version": )" + nested_arrays(100000) + "}";
const std::string PAST_THE_BOUND = R"({"social": )" + nested_arrays(64) + "}";
const std::string TO_THE_BOUND = R"({"social": )" + nested_arrays(63) + "}";
const std::string OVERFLOW =
    "[REMOTE_CONFIG] Failed to fetch: [json.exception.out_of_range.406] number overflow parsing '";
const std::string TOO_DEEP =
    "[REMOTE_CONFIG] Failed to fetch: the document is nested deeper than 64 levels";

INSTANTIATE_TEST_SUITE_P(
    Hostile, RemoteConfigOutcome,
    ::testing::Values(
        Outcome{"social_100000_deep",
                J{{"body", DEEP_SOCIAL}},
                {"[REMOTE_CONFIG] Response status: 200",
                 "[REMOTE_CONFIG] Response content: {\"social\": [[[*", TOO_DEEP},
                "{}"},
        Outcome{"version_100000_deep",
                J{{"body", DEEP_VERSION}},
                {"[REMOTE_CONFIG] Response status: 200",
                 "[REMOTE_CONFIG] Response content: {\"client_version\": [[[*", TOO_DEEP},
                "{}"},
        // the test server builds these: 100000 levels that come as about a kilobyte of gzip
        Outcome{"top_level_100000_deep_compressed",
                J{{"body", "$NEST"}, {"nest", 100000}, {"encoding", "gzip"}},
                {"[REMOTE_CONFIG] Response status: 200", "[REMOTE_CONFIG] Response content: [[[*",
                 TOO_DEEP},
                "{}"},
        Outcome{"social_100000_deep_compressed",
                J{{"body", R"({"social": $NEST})"}, {"nest", 100000}, {"encoding", "gzip"}},
                {"[REMOTE_CONFIG] Response status: 200",
                 "[REMOTE_CONFIG] Response content: {\"social\": [[[*", TOO_DEEP},
                "{}"},
        Outcome{"nested_past_the_bound",
                J{{"body", PAST_THE_BOUND}},
                {"[REMOTE_CONFIG] Response status: 200",
                 "[REMOTE_CONFIG] Response content: {\"social\": [[[*", TOO_DEEP},
                "{}"},
        Outcome{"nested_to_the_bound",
                J{{"body", TO_THE_BOUND}},
                {"[REMOTE_CONFIG] Response status: 200",
                 "[REMOTE_CONFIG] Response content: {\"social\": [[[*"},
                TO_THE_BOUND.c_str()},
        Outcome{"number_overflow",
                J{{"body", R"({"client_version": 1e400})"}},
                {"[REMOTE_CONFIG] Response status: 200",
                 R"([REMOTE_CONFIG] Response content: {"client_version": 1e400}...)",
                 OVERFLOW + "1e400'"},
                "{}"},
        Outcome{"integer_of_400_digits",
                J{{"body", R"({"cs_day": )" + std::string(400, '9') + "}"}},
                {"[REMOTE_CONFIG] Response status: 200",
                 "[REMOTE_CONFIG] Response content: {\"cs_day\": 999*", OVERFLOW + "999*"},
                "{}"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteConfigOutcome,
    ::testing::Values(
        Outcome{
            "object",
            J{{"body", R"({"client_version": "1.3.0", "social": {}})"}},
            {"[REMOTE_CONFIG] Response status: 200",
             R"([REMOTE_CONFIG] Response content: {"client_version": "1.3.0", "social": {}}...)"},
            R"({"client_version": "1.3.0", "social": {}})"},
        Outcome{
            "not_an_object",
            J{{"body", "[1, 2]"}},
            {"[REMOTE_CONFIG] Response status: 200", "[REMOTE_CONFIG] Response content: [1, 2]..."},
            "{}"},
        Outcome{"not_json",
                J{{"body", "<html>maintenance</html>"}},
                {"[REMOTE_CONFIG] Response status: 200",
                 "[REMOTE_CONFIG] Response content: <html>maintenance</html>...",
                 "[REMOTE_CONFIG] Failed to fetch: [json.exception.parse_error*"},
                "{}"},
        Outcome{"status_204",
                J{{"status", 204}, {"body", ""}},
                {"[REMOTE_CONFIG] Response status: 204", "[REMOTE_CONFIG] Response content: ...",
                 "[REMOTE_CONFIG] HTTP error: 204"},
                "{}"},
        Outcome{"status_304",
                J{{"status", 304}, {"body", ""}},
                {"[REMOTE_CONFIG] Response status: 304", "[REMOTE_CONFIG] Response content: ...",
                 "[REMOTE_CONFIG] HTTP error: 304"},
                "{}"},
        Outcome{"status_404",
                J{{"status", 404}, {"body", R"({"client_version": "9"})"}},
                {"[REMOTE_CONFIG] Response status: 404",
                 R"([REMOTE_CONFIG] Response content: {"client_version": "9"}...)",
                 "[REMOTE_CONFIG] HTTP error: 404"},
                "{}"},
        Outcome{"status_500",
                J{{"status", 500}, {"body", "oops"}},
                {"[REMOTE_CONFIG] Response status: 500",
                 "[REMOTE_CONFIG] Response content: oops...", "[REMOTE_CONFIG] HTTP error: 500"},
                "{}"},
        Outcome{"untrusted",
                J{{"listener", "untrusted"}, {"body", "{}"}},
                {"[REMOTE_CONFIG] Failed to fetch: *"},
                "{}"},
        Outcome{"wrong_host",
                J{{"listener", "wrong_host"}, {"body", "{}"}},
                {"[REMOTE_CONFIG] Failed to fetch: *"},
                "{}"},
        Outcome{"no_connection",
                J{{"listener", "closed"}},
                {"[REMOTE_CONFIG] Failed to fetch: Failed to connect*"},
                "{}"},
        Outcome{"stall",
                J{{"stall_before_seconds", 10}, {"body", "{}"}},
                {"[REMOTE_CONFIG] Failed to fetch: *"},
                "{}"},
        // one byte every 400 ms: never silent for 3 s, 11 s in all
        Outcome{"trickle",
                J{{"body", R"({"client_version": "6.6.6"})"}, {"trickle_ms", 400}},
                {"[REMOTE_CONFIG] Failed to fetch: Operation timed out after*"},
                "{}"},
        Outcome{"downgrade_redirect",
                J{{"downgrade", true}},
                {"[REMOTE_CONFIG] Failed to fetch: Refused a redirect from https to a non-https "
                 "address: http://" +
                 testing::HttpsTestServer::host() + ":*"},
                "{}"},
        Outcome{
            "gzip_bomb",
            J{{"body", R"({"client_version": "6.6.6"})"},
              {"pad_bytes", 2LL << 30},
              {"encoding", "gzip"}},
            {"[REMOTE_CONFIG] Failed to fetch: Response too large: more than 4194304 bytes after "
             "decoding"},
            "{}"},
        Outcome{
            "huge_body",
            J{{"body", R"({"client_version": "6.6.6"})"}, {"pad_bytes", 8 << 20}},
            {"[REMOTE_CONFIG] Failed to fetch: Response too large: more than 4194304 bytes after "
             "decoding"},
            "{}"}),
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
  const std::string cut =
      "[REMOTE_CONFIG] Response content: " + cyrillic.left(200).toStdString() + "...";
  EXPECT_THAT(os.stdout_lines(), ::testing::Contains(cut));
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

struct InstalledVersion {
  const char* name;
  QByteArray file;
  std::string header;  // X-Launcher-Version as the server received it
  std::string line;    // the line that says why it is not the file's text; empty: none
};

void PrintTo(const InstalledVersion& c, std::ostream* out) { *out << c.name; }

class UnsafeInstalledVersion : public RemoteConfig,
                               public ::testing::WithParamInterface<InstalledVersion> {};

// The version file is written from the published version: whatever it holds, the request
// carries exactly the header table, with the default version when the text cannot be sent.
TEST_P(UnsafeInstalledVersion, NeverReachesTheWire) {
  write_file("Launcher/version.txt", GetParam().file);
  server->route({{"path", "/config.json"}, {"body", "{}"}});
  remote().fetch_remote_config();
  const nlohmann::ordered_json received = server->requests();
  ASSERT_FALSE(received.empty());
  std::vector<std::string> names;
  std::string version;
  for (const auto& header : received.back()["headers"]) {
    names.push_back(header[0]);
    if (header[0] == "X-Launcher-Version") version = header[1];
  }
  EXPECT_EQ(version, GetParam().header);
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("X-Injected")));
  std::vector<std::string> version_lines;
  for (const std::string& line : os.stdout_lines()) {
    if (line.rfind("[VERSION]", 0) == 0) version_lines.push_back(line);
  }
  if (GetParam().line.empty()) {
    EXPECT_THAT(version_lines, ::testing::IsEmpty());
  } else {
    EXPECT_THAT(version_lines, ElementsAre(GetParam().line));
  }
}

const std::string CANNOT_BE_SENT =
    "[VERSION] The request carries version 1.0.0: the installed version cannot be sent, ";

INSTANTIATE_TEST_SUITE_P(
    Files, UnsafeInstalledVersion,
    ::testing::Values(
        InstalledVersion{"plain", "1.2.0\n", "1.2.0", ""},
        InstalledVersion{"header_after_a_line_break", "1.2.0\r\nX-Injected: yes", "1.0.0",
                         CANNOT_BE_SENT + "it holds the control character U+000D"},
        InstalledVersion{"header_after_a_line_feed", "1.2.0\nX-Injected: yes\n", "1.0.0",
                         CANNOT_BE_SENT + "it holds the control character U+000A"},
        InstalledVersion{"nul_inside", QByteArray("1.2\0.0", 6), "1.0.0",
                         CANNOT_BE_SENT + "it holds the control character U+0000"},
        InstalledVersion{"tab_inside", "1.2\t0", "1.0.0",
                         CANNOT_BE_SENT + "it holds the control character U+0009"},
        InstalledVersion{"delete_inside", "1.2\x7f", "1.0.0",
                         CANNOT_BE_SENT + "it holds the control character U+007F"},
        InstalledVersion{"c1_control_inside",
                         "1.2\xc2\x9b"
                         "0",
                         "1.0.0", CANNOT_BE_SENT + "it holds the control character U+009B"},
        InstalledVersion{"at_the_bound", QByteArray(128, 'a'), std::string(128, 'a'), ""},
        InstalledVersion{"past_the_bound", QByteArray(129, 'a'), "1.0.0",
                         "[VERSION] Failed to read local version: the version is 129 characters "
                         "long, more than 128"},
        InstalledVersion{"of_20_mib", QByteArray(20 << 20, 'a'), "1.0.0",
                         "[VERSION] Failed to read local version: the file holds 20971520 bytes, "
                         "more than 65536"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PublishedCase {
  const char* name;
  const char* document;
  std::vector<std::string> keys;
  std::optional<Json> value;
};

class PublishedVersionReading : public ::testing::TestWithParam<PublishedCase> {};

// The member is taken as published, whatever its type: judging it is the version check's.
TEST_P(PublishedVersionReading, KeepsTheKeysInOrderAndTheMemberRaw) {
  const PublishedCase& c = GetParam();
  const PublishedVersion published = read_published_version(Json::parse(c.document));
  EXPECT_EQ(published.document_keys, c.keys);
  EXPECT_EQ(published.value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, PublishedVersionReading,
    ::testing::Values(
        PublishedCase{"a_string",
                      R"({"social": {}, "client_version": "1.2.0"})",
                      {"social", "client_version"},
                      Json("1.2.0")},
        PublishedCase{"a_number", R"({"client_version": 12})", {"client_version"}, Json(12)},
        PublishedCase{"null", R"({"client_version": null})", {"client_version"}, Json()},
        PublishedCase{"absent", R"({"online_players": 3})", {"online_players"}, std::nullopt},
        PublishedCase{"empty_document", "{}", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
