// The process's memory as the system sees it.
#pragma once

namespace kelvanor::platform {

// Hands the allocator's free pages back to the system. The allocator keeps what large
// work freed for later use, and a launcher that waits in the tray while the game runs has
// no later use for it.
void release_free_memory();

}  // namespace kelvanor::platform
