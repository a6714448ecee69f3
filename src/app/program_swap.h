// The launcher's own replacement by a newer program: the running program's file is
// renamed aside (Windows lets a running program's file be renamed, never removed), the
// new file takes its name, and the next start removes the old one.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kelvanor {

// Where the running program's file goes: "{program}.old", beside it.
std::string old_program_path(const std::string& program);

// Puts the file `fresh` in the place of `program`, whose file goes to old_program_path
// (a file or link left there by an earlier swap is removed first). On failure
// `program` is the file it was and `fresh` is still there.
platform::Status swap_program(const std::string& program, const std::string& fresh);

// Removes what an earlier swap left beside `program`: a file or a link there, never a
// folder, never what a link names. Nothing there is no failure.
platform::Status remove_old_program(const std::string& program);

}  // namespace kelvanor
