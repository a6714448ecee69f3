// Archives built at test time, in a scratch folder, by python3's zipfile and by the zip
// and 7z tools it calls, with helpers to damage or rearrange what they wrote.
#pragma once

#include <QString>

namespace kelvanor::testing {

// Runs `script` with python3 in `folder`, with zipfile, struct, subprocess and these
// helpers in scope:
//   tool(*command, cwd='.')            runs zip, 7z, ... and fails on a nonzero status
//   put(path, data)                    writes a file, creating its folders
//   patch(path, old, new)              replaces each stored copy of a name (same length)
//   reorder_central_directory(path, order)   lists the records in `order`
//   data_offset(path, member)          where the member's stored data starts
//   overwrite(path, at, data)          replaces bytes in place
//   raw_zip(path, members, comment)    writes a zip byte by byte (shared data, declared
//                                      sizes, any method number; see its comment)
// Returns false, with the script's output as a test failure, when it fails.
bool run_python(const QString& folder, const QString& script);

}  // namespace kelvanor::testing
