#include "info/castle_siege.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimeZone>
#include <QTimer>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "base/dbg.h"
#include "base/text.h"
#include "info/remote_config.h"

namespace kelvanor {

namespace {

constexpr qint64 DAY_MS = 86400000;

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

// Wall-clock boundaries as milliseconds of a naive local calendar: comparing them is
// comparing instants that all carry now's offset.
qint64 boundary(const QDate& today, int days_ahead, const Whole& hour, const Whole& minute,
                const char* what) {
  if (hour.huge || hour.value < 0 || hour.value > 23) {
    throw std::runtime_error(std::string(what) + ": hour must be in 0..23");
  }
  if (minute.huge || minute.value < 0 || minute.value > 59) {
    throw std::runtime_error(std::string(what) + ": minute must be in 0..59");
  }
  const QDateTime naive(today.addDays(days_ahead),
                        QTime(static_cast<int>(hour.value), static_cast<int>(minute.value)),
                        Qt::UTC);
  return naive.toMSecsSinceEpoch();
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

qint64 floor_div(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

QString split(qint64 remaining_ms) {
  const qint64 days = floor_div(remaining_ms, DAY_MS);
  const qint64 seconds = (remaining_ms - days * DAY_MS) / 1000;
  return QStringLiteral("%1d %2h %3m %4s")
      .arg(days)
      .arg(seconds / 3600)
      .arg((seconds % 3600) / 60)
      .arg(seconds % 60);
}

}  // namespace

Countdown castle_countdown(const QDateTime& now, const Json& config) {
  try {
    Json zone_name = "Europe/Sofia";
    if (auto it = config.find("cs_timezone"); it != config.end()) zone_name = *it;
    if (!zone_name.is_string())
      throw std::runtime_error("cs_timezone is not a zone name: " + zone_name.dump());
    const QByteArray zone_id = QByteArray::fromStdString(zone_name.get<std::string>());
    if (!is_zone_name(zone_id)) throw std::runtime_error("unknown time zone: " + zone_name.dump());
    const QTimeZone zone(zone_id);
    if (!zone.isValid()) throw std::runtime_error("unknown time zone: " + zone_name.dump());
    const QDateTime local = now.toTimeZone(zone);
    const QDate today = local.date();
    const int weekday = today.dayOfWeek() - 1;  // Monday 0
    const qint64 now_ms = QDateTime(today, local.time(), Qt::UTC).toMSecsSinceEpoch();
    auto ahead = [weekday](const Whole& day) { return (day.mod7 - weekday + 7) % 7; };
    const Whole zero = from_value(0);

    const Whole reg_day = member(config, "reg_day", from_value(2));
    const Whole reg_start_hour = member(config, "reg_start_hour", from_value(0));
    const Whole reg_end_day = member(config, "reg_end_day", from_value(2));
    const Whole reg_end_hour = member(config, "reg_end_hour", from_value(23));
    qint64 reg_start = boundary(today, ahead(reg_day), reg_start_hour, zero, "registration start");
    qint64 reg_end = boundary(today, ahead(reg_end_day), reg_end_hour, zero, "registration end");
    // at the end instant the window is over: it never shows a negative remaining time
    if (now_ms >= reg_end) {
      reg_start += 7 * DAY_MS;
      reg_end += 7 * DAY_MS;
    }

    const Whole cs_day = member(config, "cs_day", from_value(6));
    const Whole cs_hour = member(config, "cs_hour", from_value(20));
    const Whole cs_minute = member(config, "cs_minute", from_value(0));
    const Whole next_hour = cs_hour.huge ? cs_hour : from_value(cs_hour.value + 1);
    const Whole cs_end_day = member(config, "cs_end_day", cs_day);
    const Whole cs_end_hour = member(config, "cs_end_hour", next_hour);
    const Whole cs_end_minute = member(config, "cs_end_minute", cs_minute);
    qint64 battle_start = boundary(today, ahead(cs_day), cs_hour, cs_minute, "battle start");
    qint64 battle_end =
        boundary(today, ahead(cs_end_day), cs_end_hour, cs_end_minute, "battle end");
    if (now_ms >= battle_end) {
      battle_start += 7 * DAY_MS;
      battle_end += 7 * DAY_MS;
    }

    auto whole_seconds = [](qint64 ms) { return (ms / 1000) * 1000; };  // toward zero
    QString label;
    qint64 remaining = 0;
    if (reg_start <= now_ms && now_ms < reg_end) {
      label = "<font color='green'><b>REG</b></font>";
      remaining = reg_end - now_ms;
    } else if (battle_start <= now_ms && now_ms < battle_end) {
      label = "<font color='red'><b>BATTLE</b></font>";
      remaining = battle_end - now_ms;
    } else if (reg_start - now_ms < battle_start - now_ms) {
      label = "<font color='orange'><b>REG IN</b></font>";
      remaining = whole_seconds(reg_start - now_ms);
    } else {
      label = "<font color='gray'><b>CS IN</b></font>";
      remaining = whole_seconds(battle_start - now_ms);
    }
    return {true, label + ": " + split(remaining)};
  } catch (const std::exception& error) {
    return {false, QString::fromStdString(error.what())};
  }
}

CastleCountdown::CastleCountdown(const RemoteConfig& remote, Clock clock, QObject* parent)
    : QObject(parent),
      remote_(remote),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      cs_timer(new QTimer(this)) {
  cs_timer->setObjectName("cs_timer");
  cs_timer->setInterval(1000);
  connect(cs_timer, &QTimer::timeout, this, &CastleCountdown::update_castle_timer);
}

void CastleCountdown::start() { cs_timer->start(); }

void CastleCountdown::update_castle_timer() {
  const Countdown countdown = castle_countdown(clock_(), remote_.document());
  if (countdown.ok) {
    emit text_changed(countdown.text);
  } else {
    emit text_changed(QStringLiteral("TIMER ERROR"));
    _dbg("Timer Error: " + countdown.text.toStdString());
  }
}

}  // namespace kelvanor
