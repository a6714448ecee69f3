// The diagnostic line: one line to standard output, flushed, never mixed with another.
#pragma once

#include <string_view>

namespace kelvanor {

namespace platform {
class Platform;
}

// Writes the line and a line end, whole, and flushes. Safe from any thread; writes
// nothing when the process has no standard output.
void _dbg(std::string_view line);

// Where the lines go; null restores the system's own backend.
void set_dbg_platform(platform::Platform* platform);

}  // namespace kelvanor
