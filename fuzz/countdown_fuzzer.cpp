// The castle siege countdown with random schedules, zones and instants. Instants are
// drawn near the schedule's own boundaries, where the windows change. Besides crashes
// and undefined behaviour, a label that is not "{face}: {d}d {h}h {m}m {s}s" with
// counts in range is a finding.
#include <QRegularExpression>
#include <QTimeZone>
#include <fuzzer/FuzzedDataProvider.h>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "info/castle_siege.h"

using namespace kelvanor;

namespace {

const char* const ZONES[] = {"Europe/Sofia",
                             "Europe/Vilnius",
                             "America/New_York",
                             "Asia/Kathmandu",
                             "Australia/Lord_Howe",
                             "Pacific/Chatham",
                             "Pacific/Kiritimati",
                             "UTC",
                             "Etc/GMT+12",
                             "America/St_Johns",
                             "Africa/Casablanca",
                             "",
                             "UTC+3",
                             "posixrules",
                             "localtime",
                             "../zoneinfo/Europe/Sofia",
                             "EST5EDT",
                             "Europe/Nowhere"};

const char* const MEMBERS[] = {"reg_day",     "reg_start_hour", "reg_end_day", "reg_end_hour",
                               "cs_day",      "cs_hour",        "cs_minute",   "cs_end_day",
                               "cs_end_hour", "cs_end_minute"};

Json random_value(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
      return nullptr;
    case 1:
      return in.ConsumeBool();
    case 2:
      return in.ConsumeIntegral<int64_t>();
    case 3:
      return in.ConsumeIntegral<uint64_t>();
    case 4:
      return in.ConsumeFloatingPoint<double>();
    case 5:
      return std::to_string(in.ConsumeIntegralInRange(-3, 30));
    case 6:
      return in.ConsumeRandomLengthString(24);
    case 7:
      return Json::array();
    default:
      return in.ConsumeIntegralInRange(-2, 61);  // mostly days, hours and minutes
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Json config = Json::object();
  if (in.ConsumeBool()) {
    config["cs_timezone"] = in.ConsumeBool() ? Json(in.PickValueInArray(ZONES)) : random_value(in);
  }
  for (const char* name : MEMBERS) {
    if (in.ConsumeBool()) config[name] = random_value(in);
  }
  // as the configuration always arrives: as text (a positive whole number then reads as
  // unsigned, a value past 64 bits as a double)
  config = Json::parse(config.dump(-1, ' ', false, Json::error_handler_t::replace));

  // a wall-clock time of the zone: mostly one of the schedule's own hours and minutes
  // (those given, and the defaults), just before, on or just after it; else any time
  std::vector<std::pair<int, int>> boundaries = {{0, 0}, {23, 0}, {20, 0}, {21, 0}};
  auto given = [&config](const char* name, int fallback, int top) {
    const auto it = config.find(name);
    if (it == config.end() || !it->is_number_integer()) return fallback;
    const long long value = it->get<long long>();
    return value >= 0 && value <= top ? static_cast<int>(value) : fallback;
  };
  boundaries.emplace_back(given("reg_start_hour", 0, 23), 0);
  boundaries.emplace_back(given("reg_end_hour", 23, 23), 0);
  boundaries.emplace_back(given("cs_hour", 20, 23), given("cs_minute", 0, 59));
  boundaries.emplace_back(given("cs_end_hour", 21, 23), given("cs_end_minute", 0, 59));
  const QByteArray zone_name =
      config.contains("cs_timezone") && config["cs_timezone"].is_string()
          ? QByteArray::fromStdString(config["cs_timezone"].get<std::string>())
          : QByteArray("Europe/Sofia");
  const QTimeZone zone(zone_name);
  const QDate day = QDate(2000, 1, 1).addDays(in.ConsumeIntegralInRange(-40000, 60000));
  QTime time;
  if (in.ConsumeIntegralInRange(0, 3) < 3) {
    const auto [hour, minute] =
        boundaries[in.ConsumeIntegralInRange<size_t>(0, boundaries.size() - 1)];
    time = QTime(hour, minute);
  } else {
    time = QTime(in.ConsumeIntegralInRange(0, 23), in.ConsumeIntegralInRange(0, 59),
                 in.ConsumeIntegralInRange(0, 59), in.ConsumeIntegralInRange(0, 999));
  }
  const qint64 shift = in.PickValueInArray({0, -1000, 1000, -1, 1, 3600000, -3600000});
  QDateTime now = zone.isValid() ? QDateTime(day, time, zone) : QDateTime(day, time, Qt::UTC);
  now = now.addMSecs(shift).toUTC();

  const SiegeScheduleReading reading = read_siege_schedule(config);
  if (!reading.schedule) return 0;
  const QString text = countdown_at(now, *reading.schedule);
  static const QRegularExpression label(QStringLiteral(
      "^<font color='(green|red|orange|gray)'><b>(REG|BATTLE|REG IN|CS IN)</b></font>: "
      "(\\d+)d (\\d+)h (\\d+)m (\\d+)s$"));
  const QRegularExpressionMatch match = label.match(text);
  if (!match.hasMatch() || match.captured(4).toInt() > 23 || match.captured(5).toInt() > 59 ||
      match.captured(6).toInt() > 59) {
    fuzz::finding("countdown label " + text.toStdString() + " at " +
                  now.toString(Qt::ISODateWithMs).toStdString() + " for " + config.dump());
  }
  return 0;
}
