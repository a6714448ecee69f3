// The weekly castle siege countdown: registration window, then battle window, in the
// zone the remote configuration names.
#pragma once

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>

namespace kelvanor {

struct Countdown {
  bool ok = false;
  QString text;   // the label's rich text, or the failure's words
};

// The label at the instant `now` for the schedule of `remote_config`. Every boundary
// carries now's UTC offset in the configured zone.
Countdown castle_countdown(const QDateTime& now, const nlohmann::ordered_json& remote_config);

}  // namespace kelvanor
