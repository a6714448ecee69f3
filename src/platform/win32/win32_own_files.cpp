#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/own_files.h"
#include "platform/win32/win32_text.h"

namespace kelvanor::platform {

namespace {

SysError last_error() {
  const DWORD code = GetLastError();
  return {code, system_message(code)};
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  bool close() {
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed != 0;
  }

 private:
  HANDLE handle_;
};

}  // namespace

FileRead read_regular_file(const std::string& path, std::size_t max_bytes) {
  Handle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const SysError error = last_error();
    const bool missing = error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
    return {missing ? FileReadOutcome::missing : FileReadOutcome::failed, {}, error};
  }
  // a pipe or a console answers to a file's name too, and a read of it waits
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return {FileReadOutcome::not_regular, {}, {}};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    return {FileReadOutcome::failed, {}, last_error()};
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return {FileReadOutcome::not_regular, {}, {}};
  }
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return {FileReadOutcome::too_large, {}, {}, size};
  FileRead result{FileReadOutcome::read, {}, {}};
  result.bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  for (;;) {
    // one byte past the bound shows a file that grew
    if (done == result.bytes.size()) {
      result.bytes.resize(std::min<std::size_t>(done + 65536, max_bytes + 1));
    }
    if (done == result.bytes.size()) return {FileReadOutcome::too_large, {}, {}, done};
    const std::size_t want = result.bytes.size() - done;
    DWORD n = 0;
    if (!ReadFile(file.get(), &result.bytes[done],
                  static_cast<DWORD>(want > 0x10000000 ? 0x10000000 : want), &n, nullptr)) {
      return {FileReadOutcome::failed, {}, last_error()};
    }
    if (n == 0) break;
    done += n;
  }
  result.bytes.resize(done);
  return result;
}

Status replace_file_contents(const std::string& path, const NextPiece& next) {
  std::wstring temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = widen(path + std::string(TEMPORARY_MARKER) + temporary_letters());
    // CREATE_NEW: never a file or a link that is already there
    created = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt == 16)) {
      const SysError error = last_error();
      return Status::failure(error.code, error.message);
    }
  }
  Handle file(created);
  auto fail = [&](SysError error) {
    if (file.valid()) file.close();
    DeleteFileW(temporary.c_str());
    return Status::failure(error.code, error.message);
  };
  for (std::string_view bytes;;) {
    bytes = next();
    if (bytes.empty()) break;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t want = bytes.size() - done;
      DWORD n = 0;
      if (!WriteFile(file.get(), bytes.data() + done,
                     static_cast<DWORD>(want > 0x10000000 ? 0x10000000 : want), &n, nullptr)) {
        return fail(last_error());
      }
      if (n == 0) return fail({ERROR_DISK_FULL, "There is not enough space on the disk."});
      done += n;
    }
  }
  // on the disk before the rename, so that a power cut leaves the old file or the new one
  if (!FlushFileBuffers(file.get())) return fail(last_error());
  if (!file.close()) return fail(last_error());
  if (!MoveFileExW(temporary.c_str(), widen(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(last_error());
  }
  return Status::success();
}

}  // namespace kelvanor::platform
