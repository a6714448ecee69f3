// Work on a thread of its own that never touches the window: it owns its inputs,
// checks a stop flag between steps and reports only by queued signals, exactly one
// `finished` or `failed`.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

namespace kelvanor {

class BackgroundJob : public QObject {
  Q_OBJECT

 public:
  // Runs the job on a new detached thread, which keeps it alive until it ends; the
  // thread never keeps the process alive.
  static void start(const std::shared_ptr<BackgroundJob>& job);

  // Asks the job to end at its next step, without a report.
  void stop() { stop_ = true; }
  bool stopped() const { return stop_; }

 signals:
  void finished();
  void failed(const QString& message);

 protected:
  virtual void run() = 0;
  const std::atomic<bool>& stop_flag() const { return stop_; }
  // The first of these wins; a later one is dropped.
  void finish();
  void fail(const QString& message);

 private:
  bool claim_report();

  std::atomic<bool> stop_{false};
  std::atomic<bool> reported_{false};
};

}  // namespace kelvanor
