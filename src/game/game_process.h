// A game client started by this launcher.
#pragma once

#include <cstdint>

namespace kelvanor {

struct GameProcess {
  std::uint32_t pid = 0;
};

}  // namespace kelvanor
