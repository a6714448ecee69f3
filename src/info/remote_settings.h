// The remote configuration document as the panels use it: its keys, their defaults and
// value rules in one place, read once for each document.
#pragma once

#include <QTimeZone>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "net/published_version.h"

namespace kelvanor {

// The four networks in order, each with its page address; null when the document has none.
using SocialLinks = std::vector<std::pair<std::string, Json>>;

// The member of `social` when present and not empty, else the top-level "{name}_url".
SocialLinks social_addresses(const Json& remote_config);

// A weekly instant: the weekday (Monday 0) and a wall-clock time checked to be one.
struct WeeklyTime {
  int weekday = 0;
  int hour = 0;
  int minute = 0;
};

struct WeeklyWindow {
  WeeklyTime start;
  WeeklyTime end;
};

struct SiegeSchedule {
  QTimeZone zone;
  WeeklyWindow registration;
  WeeklyWindow battle;
};

// The schedule, or the words of the first value that makes none: the countdown shows its
// error for as long as the document holds it.
struct SiegeScheduleReading {
  std::optional<SiegeSchedule> schedule;
  std::string error;
};

SiegeScheduleReading read_siege_schedule(const Json& remote_config);

// The document's "client_version", raw: the version check judges and logs it where it
// asks for it.
PublishedVersion read_published_version(const Json& remote_config);

struct RemoteSettings {
  SocialLinks social;
  SiegeScheduleReading siege;
  PublishedVersion version;
};

RemoteSettings read_remote_settings(const Json& remote_config);

}  // namespace kelvanor
