// The update package's archive side: what it holds, which members to leave alone, where
// each one goes, and unpacking it over the installation without ever half-writing a file.
#pragma once

#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace kelvanor {

struct PackageMember {
  int index = 0;  // position in the central directory
  // As the archive lists it: UTF-8 when the member's language-encoding flag (bit 11) is
  // set, otherwise IBM code page 437; every backslash read as "/".
  QString name;
  bool directory = false;  // the name ends in "/"
};

// The running launcher and the player's settings are never replaced by an update:
// "launcher.exe" and "config.json" as the whole last component, in any letter case.
// Directory members are never skipped.
bool is_skipped_member(const PackageMember& member);

// The member name as a "/"-joined relative path that always lies inside the target
// folder: no drive letter or UNC prefix, no empty, "." or ".." components, the
// characters Windows forbids in names (: < > | " ? *) as "_", no trailing dots.
// Empty when nothing is left.
QString clean_member_path(const QString& name);

struct PackageListing {
  std::optional<QString> error;        // the zip reader's words
  std::vector<PackageMember> members;  // central-directory order
};

PackageListing list_package(const QString& zip_path);

// Extracts `members` (a subsequence of the listing, in listing order) under `folder`,
// and calls after_each(k) once the k-th of them (0-based) is fully written. Stops at the
// first failure and returns its message; nothing on success. `stop`, when set, is
// checked between members and between data blocks; a stop ends with the error "stopped".
// A member that fails leaves the previous file of its name whole.
std::optional<QString> extract_package(const QString& zip_path, const QString& folder,
                                       const std::vector<PackageMember>& members,
                                       const std::function<void(std::size_t)>& after_each,
                                       const std::atomic<bool>* stop = nullptr);

}  // namespace kelvanor
