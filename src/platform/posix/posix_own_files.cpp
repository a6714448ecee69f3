#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/own_files.h"
#include "platform/posix/errno_status.h"

namespace kelvanor::platform {

namespace {

SysError errno_error(int error) { return posix::errno_status(error).error; }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // closes now, for the close's own error
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

FileRead read_regular_file(const std::string& path, std::size_t max_bytes) {
  // without O_NONBLOCK, opening a pipe waits for a writer for ever
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    const int error = errno;
    return {error == ENOENT ? FileReadOutcome::missing : FileReadOutcome::failed,
            {},
            errno_error(error)};
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return {FileReadOutcome::failed, {}, errno_error(errno)};
  if (!S_ISREG(info.st_mode)) return {FileReadOutcome::not_regular, {}, {}};
  const auto size = static_cast<unsigned long long>(info.st_size);
  if (size > max_bytes) {
    return {FileReadOutcome::too_large, {}, {}, size};
  }
  FileRead result{FileReadOutcome::read, {}, {}};
  result.bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  for (;;) {
    // one byte past the bound shows a file that grew
    if (done == result.bytes.size()) result.bytes.resize(std::min(done + 65536, max_bytes + 1));
    if (done == result.bytes.size()) return {FileReadOutcome::too_large, {}, {}, done};
    const ssize_t n = ::read(file.get(), &result.bytes[done], result.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {FileReadOutcome::failed, {}, errno_error(errno)};
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  result.bytes.resize(done);
  return result;
}

Status replace_file_contents(const std::string& path, const NextPiece& next) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = path + std::string(TEMPORARY_MARKER) + temporary_letters();
    // O_EXCL: never a file or a link that is already there
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 16)) return posix::errno_status(errno);
  }
  Descriptor file(fd);
  auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    return posix::errno_status(error);
  };
  for (std::string_view bytes;;) {
    bytes = next();
    if (bytes.empty()) break;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
      done += static_cast<std::size_t>(n);
    }
  }
  // on the disk before the rename, so that a power cut leaves the old file or the new one
  if (::fsync(file.get()) != 0) return fail(errno);
  if (file.close() != 0) return fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  return Status::success();
}

}  // namespace kelvanor::platform
