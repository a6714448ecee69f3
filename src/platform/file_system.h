// The file services the elevated launcher needs where Qt's answers are not enough: what
// a name is without following it, links removed as links, locks that another account
// sees, short names resolved, and replacements that say why they failed.
// Paths are UTF-8 with "/" or the system's separator.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelvanor::platform {

// What a path names itself, never what a link points to.
enum class EntryKind {
  missing,
  regular,
  directory,
  link,   // a symbolic link, a junction or any other reparse point
  other,  // a FIFO, a device, a socket
};
EntryKind entry_kind(const std::string& path);

struct FolderEntry {
  std::string name;
  EntryKind kind;  // as entry_kind judges it
};
// The entries of a folder in the order of its listing, "." and ".." left out; false when it
// cannot be listed. Cheaper than asking entry_kind of each name.
bool list_folder(const std::string& path, std::vector<FolderEntry>& entries);

// Whether reading `path` reads a regular file (links followed): never a pipe or a device.
bool opens_regular_file(const std::string& path);

// Removes a link itself; what it names stays as it is.
Status remove_link(const std::string& path);

// Removes what stands under the name when it is a file or a link (the link itself, never
// what it names); nothing there counts as removed. A folder, a pipe or a device is refused
// and left. A read-only attribute does not stop it (Windows).
Status remove_file(const std::string& path);

// Removes a folder and everything below it. A link met on the way is removed as a link and
// never entered; `path` itself must be a real folder.
Status remove_tree(const std::string& path);

// The full name of an existing file whatever name reached it: on Windows a short (8.3)
// name resolved to the long one; elsewhere, and when nothing is there, `path` itself.
std::string long_name(const std::string& path);

// An exclusive lock on a file, held while the object lives, seen by other processes and
// other user accounts.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

struct LockResult {
  Status status;
  bool held_elsewhere = false;  // another holder has it: no lock, and no failure either
  std::unique_ptr<HeldLock> lock;
};
// Creates the file when it is missing (never through a link) and locks it.
LockResult lock_file(const std::string& path);

enum class ReplaceOutcome {
  done,
  in_use,        // the target is held open by a program that forbids its removal
  other_volume,  // source and target are on different file systems
  failed,
};
struct ReplaceResult {
  ReplaceOutcome outcome = ReplaceOutcome::done;
  SysError error;
};
// Renames `from` over `to` in one step, replacing a file there. A read-only attribute of
// the file replaced does not stop it (Windows).
ReplaceResult replace_file(const std::string& from, const std::string& to);

// The existing regular file at `path`, opened to write at its end: the name itself, never
// what a link names, and never a file that has another name as well (a hard link to a
// file elsewhere). `descriptor` is a C run-time descriptor, the caller's to close; `size`
// is the file's length when it was opened.
struct AppendResult {
  Status status;
  int descriptor = -1;
  long long size = 0;
};
AppendResult open_to_append(const std::string& path);
// A regular file held open to be read. On Windows no one may write to it, rename it or
// remove it while the object lives, so what was read of it is what a program started from
// it runs; elsewhere it is only read through what was opened.
class PinnedFile {
 public:
  virtual ~PinnedFile() = default;
  // Up to `size` bytes from where the last read ended: 0 at the end, -1 on failure.
  virtual long long read(char* into, std::size_t size) = 0;
};
struct PinResult {
  Status status;
  std::unique_ptr<PinnedFile> file;
};
// The name itself is opened, never what a link names; a file with another name as well is
// refused.
PinResult pin_file(const std::string& path);

// Closes a C run-time descriptor that no file object took over.
void close_descriptor(int descriptor);

// Hands what the system still holds of a regular file to the disk, so that a power cut
// cannot take it back. The name itself is opened, never what a link points to; a link, a
// folder, a FIFO or a device is refused.
Status flush_file(const std::string& path);

// Asks the system to start writing an open file's data to the disk, without waiting for
// it: the flush_file that follows then finds little left to wait for. `descriptor` is the
// file's C run-time descriptor. Nothing where the system has no such call.
void start_writeback(int descriptor);

// Clears Windows' read-only attribute, which would make the next replacement fail; nothing
// elsewhere, where a file's mode is its owner's choice and never blocks a rename.
Status clear_read_only(const std::string& path);

}  // namespace kelvanor::platform
