#include "info/remote_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cmath>
#include <stdexcept>

#include "base/text.h"

namespace kelvanor {

namespace {

const char* const NETWORKS[] = {"facebook", "youtube", "tiktok", "discord"};

// A schedule value as a whole number. Values too large for 64 bits keep their remainder
// by 7, which is all a weekday needs; as an hour or minute they are simply out of range.
struct Whole {
  bool huge = false;
  long long value = 0;
  int mod7 = 0;
};

int positive_mod7(long long x) { return static_cast<int>(((x % 7) + 7) % 7); }

Whole from_value(long long value) { return {false, value, positive_mod7(value)}; }

Whole from_digits(const QString& digits, bool negative) {
  if (digits.size() <= 18) {
    const long long value = digits.toLongLong();
    return from_value(negative ? -value : value);
  }
  int mod = 0;
  for (QChar digit : digits) mod = (mod * 10 + digit.digitValue()) % 7;
  return {true, 0, negative ? (7 - mod) % 7 : mod};
}

Whole to_whole(const Json& value, const char* name) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<unsigned long long>() > 9000000000000000000ULL) {
      return from_digits(QString::number(value.get<unsigned long long>()), false);
    }
    return from_value(value.get<long long>());
  }
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    if (!std::isfinite(number))
      throw std::runtime_error(std::string(name) + " is not a whole number");
    if (std::fabs(number) < 9e18) return from_value(static_cast<long long>(number));
    const double mod = std::fmod(number, 7.0);
    return {true, 0, positive_mod7(static_cast<long long>(mod))};
  }
  if (value.is_string()) {
    if (std::optional<WholeText> whole =
            whole_number_text(QString::fromStdString(value.get<std::string>()))) {
      return from_digits(whole->digits, whole->negative);
    }
  }
  throw std::runtime_error(std::string(name) + " is not a whole number: " + value.dump());
}

Whole member(const Json& config, const char* name, const Whole& fallback) {
  auto it = config.find(name);
  return it == config.end() ? fallback : to_whole(*it, name);
}

WeeklyTime weekly_time(const Whole& day, const Whole& hour, const Whole& minute, const char* what) {
  if (hour.huge || hour.value < 0 || hour.value > 23) {
    throw std::runtime_error(std::string(what) + ": hour must be in 0..23");
  }
  if (minute.huge || minute.value < 0 || minute.value > 59) {
    throw std::runtime_error(std::string(what) + ": minute must be in 0..59");
  }
  return {day.mod7, static_cast<int>(hour.value), static_cast<int>(minute.value)};
}

// Far more than the file has ever held; it is read whole once.
constexpr qint64 TZ_DATABASE_LIMIT = 4 << 20;

// Every name of the tz database as the system holds it, its zones and its links: Qt 5
// lists only the zones of zone.tab, yet reads any of them from the folders it looks in.
// On Windows Qt maps names through its own table, and a name it cannot map stays unknown.
const QSet<QByteArray>& tz_database_names() {
  static const QSet<QByteArray> names = [] {
    QSet<QByteArray> found;
    for (const char* folder : {"/usr/share/zoneinfo/", "/usr/lib/zoneinfo/"}) {
      QFile file(QString::fromLatin1(folder) + "tzdata.zi");
      if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) continue;
      // "Z name ..." is a zone, "L target name" a link
      for (const QByteArray& line : file.read(TZ_DATABASE_LIMIT).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields[0] == "Z") found.insert(fields[1]);
        if (fields.size() >= 3 && fields[0] == "L") found.insert(fields[2]);
      }
      break;
    }
    return found;
  }();
  return names;
}

// QTimeZone takes many more texts than zone names: the player's own zone for an empty
// one, offsets and POSIX rules, and on Linux any file below the zone folder. Only the
// names of the database count, less Qt's own "UTC+hh:mm" offsets.
bool is_zone_name(const QByteArray& id) {
  if (tz_database_names().contains(id)) return true;
  if (id.startsWith("UTC") && id.size() > 3) return false;
  return QTimeZone::availableTimeZoneIds().contains(id);
}

QTimeZone siege_zone(const Json& config) {
  Json zone_name = "Europe/Sofia";
  if (auto it = config.find("cs_timezone"); it != config.end()) zone_name = *it;
  if (!zone_name.is_string())
    throw std::runtime_error("cs_timezone is not a zone name: " + zone_name.dump());
  const QByteArray zone_id = QByteArray::fromStdString(zone_name.get<std::string>());
  if (!is_zone_name(zone_id)) throw std::runtime_error("unknown time zone: " + zone_name.dump());
  QTimeZone zone(zone_id);
  if (!zone.isValid()) throw std::runtime_error("unknown time zone: " + zone_name.dump());
  return zone;
}

// The checks run in the order a reader of the schedule meets the values, so that the
// first fault of the document is the one named.
SiegeSchedule siege_schedule(const Json& config) {
  SiegeSchedule schedule;
  schedule.zone = siege_zone(config);
  const Whole zero = from_value(0);
  const Whole reg_day = member(config, "reg_day", from_value(2));
  const Whole reg_start_hour = member(config, "reg_start_hour", from_value(0));
  const Whole reg_end_day = member(config, "reg_end_day", from_value(2));
  const Whole reg_end_hour = member(config, "reg_end_hour", from_value(23));
  schedule.registration.start = weekly_time(reg_day, reg_start_hour, zero, "registration start");
  schedule.registration.end = weekly_time(reg_end_day, reg_end_hour, zero, "registration end");

  const Whole cs_day = member(config, "cs_day", from_value(6));
  const Whole cs_hour = member(config, "cs_hour", from_value(20));
  const Whole cs_minute = member(config, "cs_minute", from_value(0));
  const Whole next_hour = cs_hour.huge ? cs_hour : from_value(cs_hour.value + 1);
  const Whole cs_end_day = member(config, "cs_end_day", cs_day);
  const Whole cs_end_hour = member(config, "cs_end_hour", next_hour);
  const Whole cs_end_minute = member(config, "cs_end_minute", cs_minute);
  schedule.battle.start = weekly_time(cs_day, cs_hour, cs_minute, "battle start");
  schedule.battle.end = weekly_time(cs_end_day, cs_end_hour, cs_end_minute, "battle end");
  return schedule;
}

}  // namespace

SocialLinks social_addresses(const Json& remote_config) {
  SocialLinks addresses;
  const auto social = remote_config.find("social");
  const bool has_social = social != remote_config.end() && social->is_object();
  for (const char* name : NETWORKS) {
    Json address;
    if (has_social) {
      auto it = social->find(name);
      if (it != social->end() && !is_empty_json(*it)) address = *it;
    }
    if (address.is_null()) {
      auto it = remote_config.find(std::string(name) + "_url");
      if (it != remote_config.end()) address = *it;
    }
    addresses.emplace_back(name, address);
  }
  return addresses;
}

SiegeScheduleReading read_siege_schedule(const Json& remote_config) {
  try {
    return {siege_schedule(remote_config), {}};
  } catch (const std::exception& error) {
    return {std::nullopt, error.what()};
  }
}

PublishedVersion read_published_version(const Json& remote_config) {
  PublishedVersion published;
  if (!remote_config.is_object()) return published;
  for (auto it = remote_config.begin(); it != remote_config.end(); ++it) {
    published.document_keys.push_back(it.key());
  }
  if (auto it = remote_config.find("client_version"); it != remote_config.end()) {
    published.value = *it;
  }
  return published;
}

RemoteSettings read_remote_settings(const Json& remote_config) {
  return {social_addresses(remote_config), read_siege_schedule(remote_config),
          read_published_version(remote_config)};
}

}  // namespace kelvanor
