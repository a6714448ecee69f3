// The weekly castle siege countdown: registration window, then battle window, in the
// zone the remote configuration names.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

#include "info/remote_settings.h"

class QTimer;

namespace kelvanor {

class RemoteConfig;

// The label's rich text at the instant `now`. Every boundary carries now's UTC offset in
// the schedule's zone.
QString countdown_at(const QDateTime& now, const SiegeSchedule& schedule);

// The information frame's countdown, once a second, for the schedule of the current
// remote configuration.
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
  Clock clock_;
  SiegeScheduleReading schedule_;
  QTimer* cs_timer;
};

}  // namespace kelvanor
