#include "base/background_job.h"

#include <thread>

namespace kelvanor {

void BackgroundJob::start(const std::shared_ptr<BackgroundJob>& job) {
  // no thread of its own to receive events in: the job only sends, and may then be
  // deleted on the thread that ran it
  job->moveToThread(nullptr);
  std::thread([job] { job->run(); }).detach();
}

bool BackgroundJob::claim_report() { return !reported_.exchange(true); }

void BackgroundJob::finish() {
  if (claim_report()) emit finished();
}

void BackgroundJob::fail(const QString& message) {
  if (claim_report()) emit failed(message);
}

}  // namespace kelvanor
