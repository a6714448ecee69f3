// The online count against a real server on loopback, the castle countdown on a fixed
// clock, and the social addresses.
#include "info/server_info.h"

#include <QTimeZone>
#include <QTimer>
#include <gmock/gmock.h>

#include "info/castle_siege.h"
#include "info/online_counter.h"
#include "info/remote_config.h"
#include "info/remote_settings.h"
#include "served_folder_fixture.h"
#include "settings/translations.h"
#include "update/version_tracking.h"

namespace kelvanor {
namespace {

using Json = nlohmann::ordered_json;

struct CountCase {
  const char* name;
  Json route;  // the answer to /api/stats; a "downgrade" member redirects to plain HTTP
  const char* label;
};

class OnlineCount : public testing::ServedFolderTest,
                    public ::testing::WithParamInterface<CountCase> {};

TEST_P(OnlineCount, ShowsTheCountOrTheErrorText) {
  Json route = GetParam().route;
  if (route.contains("downgrade")) {
    route.erase("downgrade");
    route["redirect"] = server->url("/plain/api/stats", "plain");
    server->route({{"path", "/plain/api/stats"}, {"body", R"({"online": 5})"}});
  }
  route["path"] = "/api/stats";
  server->route(route);
  Translations translations;
  OnlineCounter counter(
      os, service, [] { return get_request_headers(); }, translations);
  QStringList shown;
  QObject::connect(&counter, &OnlineCounter::text_changed,
                   [&](const QString& text) { shown << text; });
  counter.fetch_online_players();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].toStdString(), GetParam().label);
  const bool failed = std::string(GetParam().label) == "API ERROR";
  bool logged = false;
  for (const auto& line : os.stdout_lines()) logged = logged || line.rfind("API Error: ", 0) == 0;
  EXPECT_EQ(logged, failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnlineCount,
    ::testing::Values(
        CountCase{"number", {{"body", R"({"online_players": 57})"}}, "ONLINE: 57"},
        CountCase{
            "zero_falls_back", {{"body", R"({"online_players": 0, "online": 12})"}}, "ONLINE: 12"},
        CountCase{"string_zero_counts",
                  {{"body", R"({"online_players": "0", "online": 12})"}},
                  "ONLINE: 0"},
        CountCase{"blanks_around", {{"body", R"({"online": " 85 "})"}}, "ONLINE: 85"},
        CountCase{"cut_toward_zero", {{"body", R"({"online_players": 12.9})"}}, "ONLINE: 12"},
        CountCase{"empty_object", {{"body", "{}"}}, "ONLINE: 0"},
        CountCase{"a_word", {{"body", R"({"online_players": "many"})"}}, "API ERROR"},
        CountCase{"status_ignored", {{"status", 500}, {"body", R"({"online": 3})"}}, "ONLINE: 3"},
        CountCase{"html_page", {{"status", 500}, {"body", "<html>down</html>"}}, "API ERROR"},
        CountCase{"array", {{"body", "[1]"}}, "API ERROR"},
        CountCase{"huge_integer",
                  {{"body", R"({"online": 18446744073709551615})"}},
                  "ONLINE: 18446744073709551615"},
        CountCase{"largest_in_64_bits",
                  {{"body", R"({"online": "18446744073709551615"})"}},
                  "ONLINE: 18446744073709551615"},
        CountCase{"smallest_in_64_bits",
                  {{"body", R"({"online": "-9223372036854775808"})"}},
                  "ONLINE: -9223372036854775808"},
        CountCase{"leading_zeros", {{"body", R"({"online": "-00042"})"}}, "ONLINE: -42"},
        CountCase{"digits_past_64_bits",
                  {{"body", R"({"online": "18446744073709551616"})"}},
                  "API ERROR"},
        CountCase{"huge_digits",
                  {{"body", R"({"online": "123456789012345678901234567890"})"}},
                  "API ERROR"},
        // 4 MB of digits once took 1.8 s and 180 MiB in the label
        CountCase{"four_megabytes_of_digits",
                  {{"body", R"({"online": ")" + std::string(4000000, '7') + "\"}"}},
                  "API ERROR"},
        CountCase{"huge_float", {{"body", R"({"online": 1e300})"}}, "API ERROR"},
        CountCase{"object", {{"body", R"({"online": {"a": 1}})"}}, "API ERROR"},
        CountCase{
            "gzip", {{"body", R"({"online_players": 7})"}, {"encoding", "gzip"}}, "ONLINE: 7"},
        // one byte every 400 ms: never silent for 3 s, 5 s in all
        CountCase{"trickle", {{"body", R"({"online": 5})"}, {"trickle_ms", 400}}, "API ERROR"},
        CountCase{"downgrade_redirect", {{"downgrade", true}}, "API ERROR"},
        CountCase{"gzip_bomb",
                  {{"body", R"({"online": 5})"}, {"pad_bytes", 1LL << 30}, {"encoding", "gzip"}},
                  "API ERROR"},
        CountCase{"huge_body", {{"body", R"({"online": 5})"}, {"pad_bytes", 8 << 20}}, "API ERROR"},
        CountCase{"count_100000_deep",
                  {{"body",
                    R"({"online": )" + std::string(100000, '[') + std::string(100000, ']') + "}"}},
                  "API ERROR"},
        CountCase{"count_100000_deep_compressed",
                  {{"body", R"({"online": $NEST})"}, {"nest", 100000}, {"encoding", "gzip"}},
                  "API ERROR"},
        CountCase{
            "deep_beside_the_count_compressed",
            {{"body", R"({"online": 5, "x": $NEST})"}, {"nest", 100000}, {"encoding", "gzip"}},
            "API ERROR"},
        CountCase{"nested_past_the_bound",
                  {{"body", R"({"online": )" + std::string(64, '[') + std::string(64, ']') + "}"}},
                  "API ERROR"},
        CountCase{"nested_to_the_bound",
                  {{"body",
                    R"({"online": 5, "x": )" + std::string(63, '[') + std::string(63, ']') + "}"}},
                  "ONLINE: 5"},
        CountCase{"number_overflow", {{"body", R"({"online": 5, "x": 1e400})"}}, "API ERROR"},
        CountCase{"integer_of_400_digits",
                  {{"body", R"({"online": )" + std::string(400, '9') + "}"}},
                  "API ERROR"}),
    [](const auto& info) { return std::string(info.param.name); });

// The label is rich text: a caption from a table never reaches it as markup.
class OnlineCaption : public testing::ServedFolderTest {};

TEST_F(OnlineCaption, TheCaptionOfTheTableIsEscaped) {
  server->route({{"path", "/api/stats"}, {"body", R"({"online": 57})"}});
  Translations translations;
  translations.replace({{"ONLINE", "<p style=\"line-height:99999999%\">O</p>&"}});
  OnlineCounter counter(
      os, service, [] { return get_request_headers(); }, translations);
  QString shown;
  QObject::connect(&counter, &OnlineCounter::text_changed,
                   [&](const QString& text) { shown = text; });
  counter.fetch_online_players();
  EXPECT_EQ(shown, "&lt;p style=&quot;line-height:99999999%&quot;&gt;O&lt;/p&gt;&amp;: 57");
}

class OnlineRefresh : public testing::ServedFolderTest {};

TEST_F(OnlineRefresh, TheTimersCallRunsBesideTheWindowAndShowsItsCountOnArrival) {
  server->route(
      {{"path", "/api/stats"}, {"stall_before_seconds", 1}, {"body", R"({"online": 31})"}});
  Translations translations;
  OnlineCounter counter(
      os, service, [] { return get_request_headers(); }, translations);
  QStringList shown;
  QObject::connect(&counter, &OnlineCounter::text_changed,
                   [&](const QString& text) { shown << text; });
  counter.refresh_online_players();
  counter.refresh_online_players();  // one call at a time
  EXPECT_TRUE(shown.isEmpty());
  ASSERT_TRUE(testing::wait_until([&] { return !shown.isEmpty(); }));
  EXPECT_EQ(shown, QStringList{"ONLINE: 31"});
  EXPECT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(counter.findChild<QTimer*>("online_timer")->interval(), 30000);
}

TEST(SocialAddresses, SocialMemberFirstThenTheTopLevelKey) {
  const Json config = Json::parse(R"({
    "social": {"facebook": "", "youtube": "https://yt.example/k", "tiktok": "#"},
    "facebook_url": "https://fb.example/k", "tiktok_url": "https://tt.example/k",
    "discord_url": 5})");
  const auto addresses = social_addresses(config);
  ASSERT_EQ(addresses.size(), 4u);
  EXPECT_EQ(addresses[0], (std::pair<std::string, Json>("facebook", "https://fb.example/k")));
  EXPECT_EQ(addresses[1].second, "https://yt.example/k");
  EXPECT_EQ(addresses[2].second, "#");  // not empty, so the top-level key is not asked
  EXPECT_EQ(addresses[3].second, 5);
  // a social value that is no object counts as absent
  EXPECT_EQ(
      social_addresses(Json::parse(R"({"social": ["x"], "youtube_url": "https://y.example"})"))[1]
          .second,
      "https://y.example");
}

TEST(SocialAddresses, OnlyWebPagesAreOpened) {
  for (const char* good : {"https://discord.example/invite/k", "http://example.org/x"}) {
    EXPECT_TRUE(is_web_address(good)) << good;
  }
  for (const char* bad : {"file:///C:/Windows/System32/calc.exe", "C:\\Windows\\notepad.exe",
                          "javascript:alert(1)", "ftp://example.org", "https://", "mailto:a@b"}) {
    EXPECT_FALSE(is_web_address(bad)) << bad;
  }
}

struct LinkCase {
  const char* name;
  const char* address;
  const char* refusal;  // "" when the button opens it
};

class SocialLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SocialLink, RefusedByItsSchemeOrWithTheRealReason) {
  const std::optional<QString> refusal = social_link_refusal(GetParam().address);
  EXPECT_EQ(refusal.value_or(QString()).toStdString(), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SocialLink,
    ::testing::Values(
        LinkCase{"https_page", "https://discord.example/invite/k", ""},
        LinkCase{"http_page", "http://example.org/x", ""},
        LinkCase{"upper_case_scheme", "HTTPS://example.org/x", ""},
        LinkCase{"blank_in_the_path", "https://example.org/our page", ""},
        LinkCase{"bar_in_the_query", "https://example.org/p?a|b", ""},
        LinkCase{"braces_in_the_path", "https://example.org/{k}", ""},
        LinkCase{"caret_in_the_path", "https://example.org/a^b", ""},
        LinkCase{"percent_escapes", "https://example.org/a%20b", ""},
        LinkCase{"file", "file:///C:/Windows/System32/calc.exe",
                 "only http and https addresses are opened"},
        LinkCase{"windows_path", "C:\\Windows\\notepad.exe",
                 "only http and https addresses are opened"},
        LinkCase{"javascript", "javascript:alert(1)", "only http and https addresses are opened"},
        LinkCase{"ftp", "ftp://example.org", "only http and https addresses are opened"},
        LinkCase{"mail", "mailto:a@b", "only http and https addresses are opened"},
        LinkCase{"no_scheme", "example.org/page", "only http and https addresses are opened"},
        LinkCase{"no_host", "https://", "the address names no host"},
        LinkCase{"no_host_with_path", "https:///page", "the address names no host"},
        // the reason in Qt's own words
        LinkCase{"blank_in_the_host", "https://exa mple.org/",
                 "not a valid address: Invalid hostname (contains invalid characters); source was "
                 "\"https://exa mple.org/\"; scheme = \"https\", host = \"\", path = \"/\""},
        LinkCase{"bad_port", "https://example.org:99999/",
                 "not a valid address: Invalid port or port number out of range; source was "
                 "\"https://example.org:99999/\"; scheme = \"https\", host = \"example.org\", path "
                 "= \"/\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct TimerCase {
  const char* name;
  const char* config;
  const char* shown;
};

class CastleTimer : public testing::ScratchFolderTest,
                    public ::testing::WithParamInterface<TimerCase> {};

// 2027-03-01 10:30:15.400 in Sofia, a Monday
TEST_P(CastleTimer, ShowsTheCountdownOfTheCurrentDocumentEverySecond) {
  QDateTime now = QDateTime::fromString("2027-03-01 10:30:15.400", "yyyy-MM-dd HH:mm:ss.zzz");
  now.setTimeZone(QTimeZone("Europe/Sofia"));
  RemoteConfig remote(os, WebService{}, [] { return get_request_headers(); });
  CastleCountdown countdown(remote, [&] { return now.toUTC(); });
  QStringList shown;
  QObject::connect(&countdown, &CastleCountdown::text_changed,
                   [&](const QString& text) { shown << text; });
  remote.replace(Json::parse(GetParam().config));
  countdown.update_castle_timer();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].toStdString(), GetParam().shown);
  const bool failed = std::string(GetParam().shown) == "TIMER ERROR";
  bool logged = false;
  for (const auto& line : os.stdout_lines()) logged = logged || line.rfind("Timer Error: ", 0) == 0;
  EXPECT_EQ(logged, failed);

  const QTimer* timer = countdown.findChild<QTimer*>("cs_timer");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 1000);
  EXPECT_FALSE(timer->isActive());
  countdown.start();
  EXPECT_TRUE(timer->isActive());
}

INSTANTIATE_TEST_SUITE_P(
    Documents, CastleTimer,
    ::testing::Values(
        TimerCase{"defaults", "{}", "<font color='orange'><b>REG IN</b></font>: 1d 13h 29m 44s"},
        TimerCase{"registration_open_now",
                  R"({"reg_day": 0, "reg_start_hour": 10, "reg_end_day": 0, "reg_end_hour": 11})",
                  "<font color='green'><b>REG</b></font>: 0d 0h 29m 44s"},
        TimerCase{"unknown_zone", R"({"cs_timezone": "Mars/Olympus"})", "TIMER ERROR"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
