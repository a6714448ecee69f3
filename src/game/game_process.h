// A game client started by this launcher.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace kelvanor {

struct GameProcess {
  std::uint32_t pid = 0;
  // kept for the whole run: entries are never removed, ended processes included
  std::shared_ptr<platform::ChildProcess> process;
};

}  // namespace kelvanor
