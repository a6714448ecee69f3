#include "ui/worker.h"

#include <QMetaObject>
#include <thread>

#include "ui/launcher.h"

namespace kelvanor {

void WindowLink::cut() {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = nullptr;
  cut_ = true;
}

void WindowLink::post(std::function<void(Launcher&)> report) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!window_) return;
  // a queued call dies with its receiver, so a report never reaches a window that is gone
  Launcher* window = window_;
  QMetaObject::invokeMethod(
      window, [window, report = std::move(report)] { report(*window); }, Qt::QueuedConnection);
}

bool WindowLink::visit(const std::function<void(Launcher&)>& visit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!window_) return false;
  visit(*window_);
  return true;
}

void run_in_background(std::function<void()> job) { std::thread(std::move(job)).detach(); }

}  // namespace kelvanor
