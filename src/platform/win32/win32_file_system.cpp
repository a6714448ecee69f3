// Reparse points are judged here, by their attribute: Qt sees no link that Wine makes,
// and the elevated launcher must never write, read or remove through one.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/file_system.h"
#include "platform/win32/win32_text.h"

namespace kelvanor::platform {

namespace {

std::wstring wide_path(const std::string& path) {
  std::wstring wide = widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

Status last_failure() {
  const DWORD code = GetLastError();
  return Status::failure(code, system_message(code));
}

Status failure_of(DWORD code) { return Status::failure(code, system_message(code)); }

class HandleHold final : public HeldLock {
 public:
  explicit HandleHold(HANDLE handle) : handle_(handle) {}
  ~HandleHold() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

Status remove_link_of(const std::wstring& path, DWORD attributes) {
  // a folder link or junction goes with RemoveDirectoryW, which never enters it
  const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                               : DeleteFileW(path.c_str());
  return removed ? Status::success() : last_failure();
}

Status delete_file(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  return DeleteFileW(path.c_str()) ? Status::success() : last_failure();
}

Status remove_folder(const std::wstring& path) {
  Status status;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      const DWORD attributes = found.dwFileAttributes;
      const Status removed =
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? remove_link_of(child, attributes)
          : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? remove_folder(child)
                                                      : delete_file(child, attributes);
      if (!removed && status) status = removed;
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (!RemoveDirectoryW(path.c_str()) && status) status = last_failure();
  return status;
}

}  // namespace

EntryKind entry_kind(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // something that has no attributes to give, such as a device behind a link under Wine
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                   code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH
               ? EntryKind::missing
               : EntryKind::other;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::regular;
}

bool list_folder(const std::string& path, std::vector<FolderEntry>& entries) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW((wide_path(path) + L"\\*").c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // asked again one by one: the listing shows a device behind a link as a file
    const std::string utf8_name = narrow(name);
    entries.push_back({utf8_name, entry_kind(path + "/" + utf8_name)});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

bool opens_regular_file(const std::string& path) {
  // a link to a device looks like a file by its attributes; the opened handle tells
  const HANDLE file = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(file, &information) &&
                       !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(file);
  return regular;
}

Status remove_link(const std::string& path) {
  const std::wstring wide = wide_path(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_failure();
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return failure_of(ERROR_INVALID_PARAMETER);
  return remove_link_of(wide, attributes);
}

Status remove_file(const std::string& path) {
  const std::wstring wide = wide_path(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status::success();
    return failure_of(error);
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return remove_link_of(wide, attributes);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return failure_of(ERROR_DIRECTORY);
  // DeleteFileW removes the name itself: a link put there in between goes as a link
  return delete_file(wide, attributes);
}

Status remove_tree(const std::string& path) {
  const std::wstring wide = wide_path(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_failure();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return failure_of(ERROR_DIRECTORY);
  }
  return remove_folder(wide);
}

std::string long_name(const std::string& path) {
  const std::wstring wide = wide_path(path);
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetLongPathNameW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return path;
    if (length < buffer.size()) {
      buffer.resize(length);
      return narrow(buffer);
    }
    buffer.resize(length);
  }
}

LockResult lock_file(const std::string& path) {
  LockResult result;
  // no write and no delete sharing: another account can neither take it nor remove the
  // folder it is in
  const HANDLE file =
      CreateFileW(wide_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
      result.held_elsewhere = true;
    } else {
      result.status = failure_of(code);
    }
    return result;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(file);
    result.status = failure_of(ERROR_CANT_ACCESS_FILE);
    return result;
  }
  result.lock = std::make_unique<HandleHold>(file);
  return result;
}

ReplaceResult replace_file(const std::string& from, const std::string& to) {
  const std::wstring target = wide_path(to);
  const DWORD before = GetFileAttributesW(target.c_str());
  const bool file_there = before != INVALID_FILE_ATTRIBUTES &&
                          !(before & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  if (file_there && (before & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(target.c_str(), before & ~FILE_ATTRIBUTE_READONLY);
  }
  if (MoveFileExW(wide_path(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  const DWORD code = GetLastError();
  if (file_there && (before & FILE_ATTRIBUTE_READONLY)) SetFileAttributesW(target.c_str(), before);
  ReplaceOutcome outcome = ReplaceOutcome::failed;
  if (code == ERROR_NOT_SAME_DEVICE) {
    outcome = ReplaceOutcome::other_volume;
  } else if (file_there && (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                            code == ERROR_LOCK_VIOLATION)) {
    outcome = ReplaceOutcome::in_use;
  }
  return {outcome, {code, system_message(code)}};
}

// Windows has no call that starts the writing without waiting for it; FlushFileBuffers
// does the whole of it later.
void start_writeback(int) {}

Status flush_file(const std::string& path) {
  // FlushFileBuffers needs write access; the reparse point itself is opened, not followed
  const HANDLE file = CreateFileW(wide_path(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_failure();
  BY_HANDLE_FILE_INFORMATION information;
  Status status;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    status = failure_of(ERROR_CANT_ACCESS_FILE);
  } else if (!FlushFileBuffers(file)) {
    status = last_failure();
  }
  CloseHandle(file);
  return status;
}

namespace {

// Opens the name itself, the reparse point rather than what it names, and keeps it only
// when it is a file on a disk with one name; its length goes to `size`.
HANDLE open_plain_file(const std::string& path, DWORD access, DWORD share, DWORD flags,
                       long long& size, Status& status) {
  const HANDLE file = CreateFileW(wide_path(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    status = last_failure();
    return INVALID_HANDLE_VALUE;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      information.nNumberOfLinks != 1) {
    CloseHandle(file);
    status = failure_of(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
  }
  size = static_cast<long long>((static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
                                information.nFileSizeLow);
  return file;
}

class HandlePin final : public PinnedFile {
 public:
  explicit HandlePin(HANDLE handle) : handle_(handle) {}
  ~HandlePin() override { CloseHandle(handle_); }
  long long read(char* into, std::size_t size) override {
    DWORD got = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    return ReadFile(handle_, into, asked, &got, nullptr) ? static_cast<long long>(got) : -1;
  }

 private:
  HANDLE handle_;
};

}  // namespace

AppendResult open_to_append(const std::string& path) {
  AppendResult result;
  // append access alone: every write goes to the end
  const HANDLE file =
      open_plain_file(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, 0, result.size, result.status);
  if (file == INVALID_HANDLE_VALUE) return result;
  result.descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND);
  if (result.descriptor < 0) {
    CloseHandle(file);
    result.status = failure_of(ERROR_TOO_MANY_OPEN_FILES);
  }
  return result;
}

PinResult pin_file(const std::string& path) {
  PinResult result;
  long long size = 0;
  // shared for reading alone: no one writes, renames or removes it while it is held, and a
  // program may still be started from it
  const HANDLE file = open_plain_file(path, GENERIC_READ, FILE_SHARE_READ,
                                      FILE_FLAG_SEQUENTIAL_SCAN, size, result.status);
  if (file != INVALID_HANDLE_VALUE) result.file = std::make_unique<HandlePin>(file);
  return result;
}

void close_descriptor(int descriptor) { _close(descriptor); }

Status clear_read_only(const std::string& path) {
  const std::wstring wide = wide_path(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Status::success();
  }
  return SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) ? Status::success()
                                                                                 : last_failure();
}

}  // namespace kelvanor::platform
