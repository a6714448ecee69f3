#include "ui/worker.h"

#include <thread>

namespace kelvanor {

void run_in_background(std::function<void()> job) { std::thread(std::move(job)).detach(); }

}  // namespace kelvanor
