#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_system.h"

namespace kelvanor::platform {

namespace {

Status errno_failure(int code) {
  return Status::failure(static_cast<unsigned long>(code), std::strerror(code));
}

class FlockHold final : public HeldLock {
 public:
  explicit FlockHold(int fd) : fd_(fd) {}
  ~FlockHold() override { ::close(fd_); }

 private:
  int fd_;
};

// Empties the folder open as `folder` and removes it from `parent` under `name`; every
// step relative to an open folder, so a folder swapped for a link on the way is unlinked,
// not entered.
Status remove_below(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // swapped for a link or a file since it was looked at: remove that, not what it names
    if (errno == ENOTDIR || errno == ELOOP) {
      return ::unlinkat(parent, name, 0) == 0 ? Status::success() : errno_failure(errno);
    }
    return errno_failure(errno);
  }
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    const int code = errno;
    ::close(fd);
    return errno_failure(code);
  }
  Status status;
  while (dirent* entry = ::readdir(folder)) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    struct stat info;
    if (::fstatat(fd, child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && status) status = errno_failure(errno);
      continue;
    }
    const Status removed =
        S_ISDIR(info.st_mode)
            ? remove_below(fd, child.c_str())
            : (::unlinkat(fd, child.c_str(), 0) == 0 || errno == ENOENT ? Status::success()
                                                                        : errno_failure(errno));
    if (!removed && status) status = removed;
  }
  ::closedir(folder);
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && status) status = errno_failure(errno);
  return status;
}

}  // namespace

EntryKind entry_kind(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return EntryKind::missing;
  if (S_ISLNK(info.st_mode)) return EntryKind::link;
  if (S_ISDIR(info.st_mode)) return EntryKind::directory;
  if (S_ISREG(info.st_mode)) return EntryKind::regular;
  return EntryKind::other;
}

bool list_folder(const std::string& path, std::vector<FolderEntry>& entries) {
  DIR* folder = ::opendir(path.c_str());
  if (!folder) return false;
  while (dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind;
    switch (entry->d_type) {
      case DT_REG:
        kind = EntryKind::regular;
        break;
      case DT_DIR:
        kind = EntryKind::directory;
        break;
      case DT_LNK:
        kind = EntryKind::link;
        break;
      case DT_UNKNOWN:
        // some file systems give no type in the listing
        kind = entry_kind(std::string(path).append("/").append(name));
        break;
      default:
        kind = EntryKind::other;
    }
    entries.push_back({name, kind});
  }
  ::closedir(folder);
  return true;
}

bool opens_regular_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Status remove_link(const std::string& path) {
  if (entry_kind(path) != EntryKind::link) return errno_failure(EINVAL);
  return ::unlink(path.c_str()) == 0 ? Status::success() : errno_failure(errno);
}

Status remove_file(const std::string& path) {
  switch (entry_kind(path)) {
    case EntryKind::missing:
      return Status::success();
    case EntryKind::regular:
    case EntryKind::link:
      // unlink never follows a link; a name swapped for a folder in between fails here
      if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Status::success();
      return errno_failure(errno);
    case EntryKind::directory:
      return errno_failure(EISDIR);
    case EntryKind::other:
      break;
  }
  return errno_failure(EINVAL);
}

Status remove_tree(const std::string& path) {
  if (entry_kind(path) != EntryKind::directory) return errno_failure(ENOTDIR);
  return remove_below(AT_FDCWD, path.c_str());
}

std::string long_name(const std::string& path) { return path; }

LockResult lock_file(const std::string& path) {
  LockResult result;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    result.status = errno_failure(errno);
    return result;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) {
      result.held_elsewhere = true;
    } else {
      result.status = errno_failure(code);
    }
    return result;
  }
  result.lock = std::make_unique<FlockHold>(fd);
  return result;
}

ReplaceResult replace_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  const int code = errno;
  const ReplaceOutcome outcome = code == EXDEV                      ? ReplaceOutcome::other_volume
                                 : code == EBUSY || code == ETXTBSY ? ReplaceOutcome::in_use
                                                                    : ReplaceOutcome::failed;
  return {outcome, {static_cast<unsigned long>(code), std::strerror(code)}};
}

Status flush_file(const std::string& path) {
  // O_NONBLOCK: a FIFO swapped in must not hold the open until a writer comes
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno);
  struct stat info;
  int code = 0;
  if (::fstat(fd, &info) != 0) {
    code = errno;
  } else if (!S_ISREG(info.st_mode)) {
    code = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  } else {
    code = ::fsync(fd) == 0 ? 0 : errno;
  }
  ::close(fd);
  return code == 0 ? Status::success() : errno_failure(code);
}

namespace {

// Opens the name itself, never what a link names, and keeps it only when it is a regular
// file of one name; its length goes to `size`. O_NONBLOCK: a FIFO swapped in is refused at
// once instead of waiting for its other end; what is kept blocks again.
int open_plain_file(const std::string& path, int flags, long long& size, Status& status) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    status = errno_failure(errno);
    return -1;
  }
  struct stat info;
  int code = 0;
  if (::fstat(fd, &info) != 0) {
    code = errno;
  } else if (!S_ISREG(info.st_mode)) {
    code = EINVAL;
  } else if (info.st_nlink != 1) {
    code = EMLINK;
  } else {
    const int kept = ::fcntl(fd, F_GETFL);
    if (kept < 0 || ::fcntl(fd, F_SETFL, kept & ~O_NONBLOCK) != 0) code = errno;
  }
  if (code != 0) {
    ::close(fd);
    status = errno_failure(code);
    return -1;
  }
  size = static_cast<long long>(info.st_size);
  return fd;
}

class DescriptorPin final : public PinnedFile {
 public:
  explicit DescriptorPin(int fd) : fd_(fd) {}
  ~DescriptorPin() override { ::close(fd_); }
  long long read(char* into, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_, into, size);
      if (got >= 0 || errno != EINTR) return got;
    }
  }

 private:
  int fd_;
};

}  // namespace

AppendResult open_to_append(const std::string& path) {
  AppendResult result;
  result.descriptor = open_plain_file(path, O_WRONLY | O_APPEND, result.size, result.status);
  return result;
}

PinResult pin_file(const std::string& path) {
  PinResult result;
  long long size = 0;
  const int fd = open_plain_file(path, O_RDONLY, size, result.status);
  if (fd >= 0) result.file = std::make_unique<DescriptorPin>(fd);
  return result;
}

void close_descriptor(int descriptor) { ::close(descriptor); }

void start_writeback(int descriptor) {
  // a hint: a failure leaves the whole work to the later fsync
  (void)::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status clear_read_only(const std::string&) { return Status::success(); }

}  // namespace kelvanor::platform
