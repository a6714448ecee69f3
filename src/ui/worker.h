// Background work that never keeps the process alive, and its line back to the window.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace kelvanor {

class Launcher;

// Shared by the window and its background jobs. Reports go through it, and once the
// window is going away it is cut: later reports are dropped and the job may stop.
class WindowLink {
 public:
  explicit WindowLink(Launcher& window) : window_(&window) {}
  void cut();
  bool is_cut() const { return cut_; }
  // For jobs that check between steps whether to stop.
  const std::atomic<bool>& cut_flag() const { return cut_; }
  // Runs the report on the window's thread, after every report posted before it.
  void post(std::function<void(Launcher&)> report);
  // Runs `visit` now, on the calling thread, while the window cannot go away.
  // Returns false when the window is gone.
  bool visit(const std::function<void(Launcher&)>& visit);

 private:
  mutable std::mutex mutex_;
  Launcher* window_;
  std::atomic<bool> cut_{false};
};

// Runs the job on a new detached thread. The job owns what it needs; closing the
// window abandons it.
void run_in_background(std::function<void()> job);

}  // namespace kelvanor
