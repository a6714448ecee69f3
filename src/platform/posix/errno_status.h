// The one error helper every piece of the Linux backend shares. It stays a leaf, apart
// from the pieces, so that no piece depends on another and posix_platform.cpp alone
// puts them together.
#pragma once

#include <cstring>

#include "platform/platform.h"

namespace kelvanor::platform::posix {

// The errno value as the code, with the system's words for it.
inline Status errno_status(int error) {
  return Status::failure(static_cast<unsigned long>(error), std::strerror(error));
}

}  // namespace kelvanor::platform::posix
