#include "info/castle_siege.h"

#include <QTimer>

#include "base/dbg.h"
#include "info/remote_config.h"

namespace kelvanor {

namespace {

constexpr qint64 DAY_MS = 86400000;

// Wall-clock boundaries as milliseconds of a naive local calendar: comparing them is
// comparing instants that all carry now's offset.
qint64 boundary(const QDate& today, int weekday, const WeeklyTime& time) {
  const int days_ahead = (time.weekday - weekday + 7) % 7;
  return QDateTime(today.addDays(days_ahead), QTime(time.hour, time.minute), Qt::UTC)
      .toMSecsSinceEpoch();
}

struct Span {
  qint64 start;
  qint64 end;
};

// At the end instant the window is over: it never shows a negative remaining time.
Span coming(const QDate& today, int weekday, qint64 now_ms, const WeeklyWindow& window) {
  Span span{boundary(today, weekday, window.start), boundary(today, weekday, window.end)};
  if (now_ms >= span.end) {
    span.start += 7 * DAY_MS;
    span.end += 7 * DAY_MS;
  }
  return span;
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

QString countdown_at(const QDateTime& now, const SiegeSchedule& schedule) {
  const QDateTime local = now.toTimeZone(schedule.zone);
  const QDate today = local.date();
  const int weekday = today.dayOfWeek() - 1;  // Monday 0
  const qint64 now_ms = QDateTime(today, local.time(), Qt::UTC).toMSecsSinceEpoch();
  const Span reg = coming(today, weekday, now_ms, schedule.registration);
  const Span battle = coming(today, weekday, now_ms, schedule.battle);

  auto whole_seconds = [](qint64 ms) { return (ms / 1000) * 1000; };  // toward zero
  QString label;
  qint64 remaining = 0;
  if (reg.start <= now_ms && now_ms < reg.end) {
    label = "<font color='green'><b>REG</b></font>";
    remaining = reg.end - now_ms;
  } else if (battle.start <= now_ms && now_ms < battle.end) {
    label = "<font color='red'><b>BATTLE</b></font>";
    remaining = battle.end - now_ms;
  } else if (reg.start - now_ms < battle.start - now_ms) {
    label = "<font color='orange'><b>REG IN</b></font>";
    remaining = whole_seconds(reg.start - now_ms);
  } else {
    label = "<font color='gray'><b>CS IN</b></font>";
    remaining = whole_seconds(battle.start - now_ms);
  }
  return label + ": " + split(remaining);
}

CastleCountdown::CastleCountdown(const RemoteConfig& remote, Clock clock, QObject* parent)
    : QObject(parent),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      schedule_(remote.settings().siege),
      cs_timer(new QTimer(this)) {
  connect(&remote, &RemoteConfig::changed, this,
          [this](const RemoteSettings& settings) { schedule_ = settings.siege; });
  cs_timer->setObjectName("cs_timer");
  cs_timer->setInterval(1000);
  connect(cs_timer, &QTimer::timeout, this, &CastleCountdown::update_castle_timer);
}

void CastleCountdown::start() { cs_timer->start(); }

void CastleCountdown::update_castle_timer() {
  if (schedule_.schedule) {
    emit text_changed(countdown_at(clock_(), *schedule_.schedule));
  } else {
    emit text_changed(QStringLiteral("TIMER ERROR"));
    _dbg("Timer Error: " + schedule_.error);
  }
}

}  // namespace kelvanor
