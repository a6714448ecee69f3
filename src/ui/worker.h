// Background work that never keeps the process alive.
#pragma once

#include <functional>

namespace kelvanor {

// Runs the job on a new detached thread. The job owns what it needs; closing the
// window abandons it, and its reports to a window that is gone are dropped.
void run_in_background(std::function<void()> job);

}  // namespace kelvanor
