// The countdown at fixed instants: local wall-clock times in the configured zone.
#include "info/castle_siege.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include "system_fixtures.h"

namespace kelvanor {
namespace {

using Json = nlohmann::ordered_json;

struct Instant {
  const char* name;
  const char* local;  // "yyyy-MM-dd HH:mm:ss.zzz" in the zone
  const char* config;
  const char* word;  // REG, BATTLE, REG IN, CS IN; "" for the error
  const char* shown;
  const char* zone = "Europe/Sofia";
};

struct Shown {
  bool ok;
  QString text;  // the label's rich text, or the reading's words
};

// The schedule of the document, then the countdown at `now`.
Shown castle_countdown(const QDateTime& now, const Json& config) {
  const SiegeScheduleReading reading = read_siege_schedule(config);
  if (!reading.schedule) return {false, QString::fromStdString(reading.error)};
  return {true, countdown_at(now, *reading.schedule)};
}

QString markup(const std::string& word) {
  if (word == "REG") return "<font color='green'><b>REG</b></font>";
  if (word == "BATTLE") return "<font color='red'><b>BATTLE</b></font>";
  if (word == "REG IN") return "<font color='orange'><b>REG IN</b></font>";
  return "<font color='gray'><b>CS IN</b></font>";
}

class Countdown : public ::testing::TestWithParam<Instant> {};

TEST_P(Countdown, ShowsTheNextWindowOrTheTimeLeftInIt) {
  const Instant& c = GetParam();
  const QTimeZone zone(c.zone);
  ASSERT_TRUE(zone.isValid());
  QDateTime now = QDateTime::fromString(c.local, "yyyy-MM-dd HH:mm:ss.zzz");
  ASSERT_TRUE(now.isValid()) << c.local;
  now.setTimeZone(zone);
  const Shown shown = castle_countdown(now.toUTC(), Json::parse(c.config));
  if (*c.word == '\0') {
    EXPECT_FALSE(shown.ok) << shown.text.toStdString();
  } else {
    ASSERT_TRUE(shown.ok) << shown.text.toStdString();
    EXPECT_EQ(shown.text, markup(c.word) + ": " + c.shown);
  }
}

// 2027-03-01 is a Monday; in Sofia the clocks go forward on Sunday 2027-03-28 at 03:00.
INSTANTIATE_TEST_SUITE_P(
    Instants, Countdown,
    ::testing::Values(
        Instant{"monday_morning", "2027-03-01 10:30:15.400", "{}", "REG IN", "1d 13h 29m 44s"},
        Instant{"last_moment_before", "2027-03-02 23:59:59.999", "{}", "REG IN", "0d 0h 0m 0s"},
        Instant{"registration_opened", "2027-03-03 00:00:00.500", "{}", "REG", "0d 22h 59m 59s"},
        Instant{"registration_evening", "2027-03-03 22:15:30.250", "{}", "REG", "0d 0h 44m 29s"},
        Instant{"registration_over", "2027-03-03 23:30:00.000", "{}", "CS IN", "3d 20h 30m 0s"},
        Instant{"battle", "2027-03-07 20:45:10.900", "{}", "BATTLE", "0d 0h 14m 49s"},
        Instant{"battle_over", "2027-03-07 21:30:00.000", "{}", "REG IN", "2d 2h 30m 0s"},
        Instant{"tie_goes_to_the_battle", "2027-03-01 10:00:00.000",
                R"({"reg_day": 6, "reg_start_hour": 20, "reg_end_day": 6, "reg_end_hour": 21})",
                "CS IN", "6d 10h 0m 0s"},
        Instant{"both_open_registration_wins", "2027-03-07 20:30:00.000",
                R"({"reg_day": 6, "reg_start_hour": 20, "reg_end_day": 6, "reg_end_hour": 21})",
                "REG", "0d 0h 30m 0s"},
        Instant{"wrap_friday", "2027-03-05 10:00:00.000", R"({"reg_day": 4, "reg_end_day": 1})",
                "REG", "4d 13h 0m 0s"},
        Instant{"wrap_saturday", "2027-03-06 10:00:00.000", R"({"reg_day": 4, "reg_end_day": 1})",
                "CS IN", "1d 10h 0m 0s"},
        Instant{"wrap_monday", "2027-03-01 10:00:00.000", R"({"reg_day": 4, "reg_end_day": 1})",
                "REG IN", "3d 14h 0m 0s"},
        // the boundary keeps Saturday's offset: one hour longer than the true wait
        Instant{"before_clocks_go_forward", "2027-03-27 20:00:00.000", "{}", "CS IN",
                "1d 0h 0m 0s"},
        Instant{"after_clocks_went_forward", "2027-03-28 04:00:00.000", "{}", "CS IN",
                "0d 16h 0m 0s"},
        Instant{"weekday_numbers_wrap", "2027-03-01 10:00:00.000",
                R"({"reg_day": 9, "cs_day": -1})", "REG IN", "1d 14h 0m 0s"},
        Instant{"strings_and_fractions", "2027-03-01 10:00:00.000",
                R"({"reg_day": "3", "reg_end_day": 3.9, "reg_end_hour": " 5 "})", "REG IN",
                "2d 14h 0m 0s"},
        Instant{"huge_weekday", "2027-03-01 10:00:00.000",
                R"({"reg_day": 100000000000000000002, "reg_end_day": "100000000000000000002"})",
                "REG IN", "1d 14h 0m 0s"},
        Instant{"other_zone", "2027-03-01 10:00:00.000", R"({"cs_timezone": "Asia/Tokyo"})",
                "REG IN", "1d 14h 0m 0s", "Asia/Tokyo"},
        Instant{"unknown_zone", "2027-03-01 10:00:00.000", R"({"cs_timezone": "Mars/Olympus"})", "",
                ""},
        Instant{"null_zone", "2027-03-01 10:00:00.000", R"({"cs_timezone": null})", "", ""},
        Instant{"null_value", "2027-03-01 10:00:00.000", R"({"reg_day": null})", "", ""},
        Instant{"weekday_name", "2027-03-01 10:00:00.000", R"({"cs_day": "Sunday"})", "", ""},
        Instant{"default_end_hour_24", "2027-03-01 10:00:00.000", R"({"cs_hour": 23})", "", ""},
        Instant{"minute_60", "2027-03-01 10:00:00.000", R"({"cs_minute": 60})", "", ""},
        Instant{"huge_hour", "2027-03-01 10:00:00.000", R"({"reg_start_hour": 1e300})", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The end instant of a window belongs to what comes after it.
INSTANTIATE_TEST_SUITE_P(
    WindowEnds, Countdown,
    ::testing::Values(
        Instant{"registration_last_moment", "2027-03-03 22:59:59.999", "{}", "REG", "0d 0h 0m 0s"},
        Instant{"registration_end_instant", "2027-03-03 23:00:00.000", "{}", "CS IN",
                "3d 21h 0m 0s"},
        Instant{"registration_just_over", "2027-03-03 23:00:00.001", "{}", "CS IN",
                "3d 20h 59m 59s"},
        Instant{"registration_start_instant", "2027-03-03 00:00:00.000", "{}", "REG",
                "0d 23h 0m 0s"},
        Instant{"battle_last_moment", "2027-03-07 20:59:59.999", "{}", "BATTLE", "0d 0h 0m 0s"},
        Instant{"battle_end_instant", "2027-03-07 21:00:00.000", "{}", "REG IN", "2d 3h 0m 0s"},
        Instant{"battle_start_instant", "2027-03-07 20:00:00.000", "{}", "BATTLE", "0d 1h 0m 0s"},
        // a window that closes as it opens is never open
        Instant{"empty_registration_at_its_instant", "2027-03-03 05:00:00.000",
                R"({"reg_start_hour": 5, "reg_end_hour": 5})", "CS IN", "4d 15h 0m 0s"},
        Instant{"both_end_together", "2027-03-07 21:00:00.000",
                R"({"reg_day": 6, "reg_start_hour": 20, "reg_end_day": 6, "reg_end_hour": 21})",
                "CS IN", "6d 23h 0m 0s"}),
    [](const auto& info) { return std::string(info.param.name); });

// yes and no everywhere; names that only a system with the tz database itself can use
enum class Known { yes, no, by_the_tz_database };

struct ZoneCase {
  const char* name;
  nlohmann::ordered_json zone;
  Known known;
};

class ZoneName : public ::testing::TestWithParam<ZoneCase> {};

// Every name of the time-zone database counts, links included; anything else is the
// error, never a plausible countdown in some other zone.
TEST_P(ZoneName, OnlyNamesOfTheDatabaseCount) {
  const ZoneCase& c = GetParam();
  const Shown shown = castle_countdown(QDateTime(QDate(2027, 3, 1), QTime(8, 0), Qt::UTC),
                                       Json{{"cs_timezone", c.zone}});
  const bool known = c.known == Known::yes ||
                     (c.known == Known::by_the_tz_database && testing::zones_of_the_tz_database());
  EXPECT_EQ(shown.ok, known) << shown.text.toStdString();
  if (!known) {
    EXPECT_EQ(shown.text.toStdString(), "unknown time zone: " + c.zone.dump());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneName,
    ::testing::Values(
        ZoneCase{"sofia", "Europe/Sofia", Known::yes}, ZoneCase{"tokyo", "Asia/Tokyo", Known::yes},
        ZoneCase{"new_york", "America/New_York", Known::yes}, ZoneCase{"utc", "UTC", Known::yes},
        ZoneCase{"link_old_name", "Europe/Kiev", Known::yes},
        ZoneCase{"link_old_spelling", "Asia/Calcutta", Known::yes},
        ZoneCase{"etc_utc", "Etc/UTC", Known::yes},
        ZoneCase{"etc_offset_zone", "Etc/GMT-2", Known::yes},
        ZoneCase{"rule_named_zone", "EST5EDT", Known::yes},
        ZoneCase{"link_of_a_country", "US/Eastern", Known::by_the_tz_database},
        ZoneCase{"gmt", "GMT", Known::by_the_tz_database}, ZoneCase{"empty", "", Known::no},
        ZoneCase{"offset_hours", "UTC+3", Known::no},
        ZoneCase{"offset_qt_style", "UTC+03:00", Known::no},
        ZoneCase{"offset_negative", "UTC-05:00", Known::no},
        ZoneCase{"gmt_offset", "GMT+2", Known::no}, ZoneCase{"posix_rule", "EST5", Known::no},
        ZoneCase{"posix_rule_with_offset", "<+03>-3", Known::no},
        ZoneCase{"posix_rule_with_dst", "EET-2EEST,M3.5.0/3,M10.5.0/4", Known::no},
        ZoneCase{"posixrules_file", "posixrules", Known::no},
        ZoneCase{"localtime_file", "localtime", Known::no},
        ZoneCase{"leap_second_copy", "right/Europe/Sofia", Known::no},
        ZoneCase{"posix_copy", "posix/Europe/Sofia", Known::no},
        ZoneCase{"relative_path", "../zoneinfo/Europe/Sofia", Known::no},
        ZoneCase{"dotted_path", "Europe/../Europe/Sofia", Known::no},
        ZoneCase{"dot_component", "./Europe/Sofia", Known::no},
        ZoneCase{"absolute_path", "/usr/share/zoneinfo/Europe/Sofia", Known::no},
        ZoneCase{"wrong_case", "europe/sofia", Known::no},
        ZoneCase{"trailing_blank", "Europe/Sofia ", Known::no},
        ZoneCase{"unknown_name", "Mars/Olympus", Known::no}),
    [](const auto& info) { return std::string(info.param.name); });

struct Fault {
  const char* name;
  const char* config;
  const char* words;
};

class ScheduleFault : public ::testing::TestWithParam<Fault> {};

// A document with several faults names the one a reader meets first: the zone, the
// registration's values and its two boundaries, then the battle's values and boundaries.
TEST_P(ScheduleFault, NamesTheFirstFaultInReadingOrder) {
  const SiegeScheduleReading reading = read_siege_schedule(Json::parse(GetParam().config));
  EXPECT_FALSE(reading.schedule.has_value());
  EXPECT_EQ(reading.error, GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ScheduleFault,
    ::testing::Values(
        Fault{"zone_before_values", R"({"reg_day": null, "cs_timezone": "Mars/Olympus"})",
              R"(unknown time zone: "Mars/Olympus")"},
        Fault{"registration_value", R"({"cs_day": "x", "reg_end_day": "y"})",
              R"(reg_end_day is not a whole number: "y")"},
        Fault{"registration_boundary_before_battle_value", R"({"cs_day": "x", "reg_end_hour": 24})",
              "registration end: hour must be in 0..23"},
        Fault{"start_before_end", R"({"reg_end_hour": 24, "reg_start_hour": -1})",
              "registration start: hour must be in 0..23"},
        Fault{"battle_values_before_its_boundaries", R"({"cs_hour": 23, "cs_end_minute": "x"})",
              R"(cs_end_minute is not a whole number: "x")"},
        Fault{"default_end_hour", R"({"cs_hour": 23})", "battle end: hour must be in 0..23"},
        Fault{"minute", R"({"cs_minute": 60})", "battle start: minute must be in 0..59"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvanor
