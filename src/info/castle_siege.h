// The weekly castle siege countdown: registration window, then battle window, in the
// zone the remote configuration names.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

#include "base/json.h"

class QTimer;

namespace kelvanor {

class RemoteConfig;

struct Countdown {
  bool ok = false;
  QString text;  // the label's rich text, or the failure's words
};

// The label at the instant `now` for the schedule of `remote_config`. Every boundary
// carries now's UTC offset in the configured zone.
Countdown castle_countdown(const QDateTime& now, const Json& remote_config);

// The information frame's countdown, once a second, for the current remote configuration.
class CastleCountdown : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;

  // The clock gives the current instant; the system's by default.
  CastleCountdown(const RemoteConfig& remote, Clock clock = {}, QObject* parent = nullptr);

  // Reports the label's text for now: the countdown, or "TIMER ERROR" (logged).
  void update_castle_timer();
  void start();

 signals:
  void text_changed(const QString& text);

 private:
  const RemoteConfig& remote_;
  Clock clock_;
  QTimer* cs_timer;
};

}  // namespace kelvanor
