#include "base/dbg.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace kelvanor {

namespace {
std::mutex dbg_mutex;
std::atomic<platform::Platform*> dbg_target{nullptr};
}  // namespace

void set_dbg_platform(platform::Platform* platform) { dbg_target.store(platform); }

void _dbg(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole += '\n';
  platform::Platform* target = dbg_target.load();
  std::lock_guard<std::mutex> lock(dbg_mutex);
  (target ? *target : platform::native_platform()).write_stdout(whole);
}

}  // namespace kelvanor
