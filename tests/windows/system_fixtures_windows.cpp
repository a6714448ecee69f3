// The system fixtures on Windows, run under Wine in the lane.
#include <windows.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimeZone>
#include <string>

#include "host_programs.h"
#include "system_fixtures.h"

namespace kelvanor::testing {

namespace {

std::wstring wide(const QString& text) { return text.toStdWString(); }

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

QString windows_path(const char* unix_path) {
  return QStringLiteral("Z:") + QString::fromUtf8(unix_path).replace('/', '\\');
}

}  // namespace

UnreadableFile::UnreadableFile(const QString& path) {
  // no sharing at all: every other open fails, as with a file another program holds
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot hold " << path.toStdString() << " (error " << GetLastError() << ")";
    return;
  }
  DWORD written = 0;
  WriteFile(file, "held", 4, &written, nullptr);
  handle_ = file;
}

UnreadableFile::~UnreadableFile() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

FileSizeLimit::FileSizeLimit(long long) { ADD_FAILURE() << *no_file_size_limit(); }
FileSizeLimit::~FileSizeLimit() = default;

std::optional<std::string> no_file_size_limit() {
  return "Windows has no file size limit for a process to stand for a full disk";
}

std::optional<std::string> make_link(const QString& target, const QString& link) {
  // Wine 8's CreateSymbolicLinkW answers success and makes nothing, so the link is made on
  // the Linux side, where Wine shows a link to a folder as a reparse point; a link to a
  // file it shows as the file itself, with nothing to tell them apart
  const bool device = target.startsWith(QLatin1String("/dev/"));
  const bool folder = QFileInfo(QDir(QFileInfo(link).path()).filePath(target)).isDir();
  if (!device && !folder) {
    return "Wine shows a link to a file as the very file it names, with no reparse point, so "
           "nothing on Windows' side can tell it from the file";
  }
  // a device of the Linux side as it is; a folder as the Linux side names it
  const QString host_target = device                         ? target
                              : QDir::isAbsolutePath(target) ? host_path(target)
                                                             : QString(target).replace('\\', '/');
  QProcess ln;
  start_host_program(
      ln, QStringLiteral("ln"),
      {QStringLiteral("-s"), host_target, host_path(QFileInfo(link).absoluteFilePath())});
  if (!ln.waitForFinished(60000) || ln.exitStatus() != QProcess::NormalExit || ln.exitCode() != 0) {
    ADD_FAILURE() << "cannot link " << link.toStdString() << ": "
                  << ln.readAllStandardError().toStdString();
  }
  return std::nullopt;
}

Mount::Mount(const QString&, const QString&) { ADD_FAILURE() << *no_mounts(); }
Mount::Mount(long long, const QString&) { ADD_FAILURE() << *no_mounts(); }
Mount::~Mount() = default;

std::optional<std::string> no_mounts() {
  return "a test under Wine cannot mount a volume into a folder, nor make a small one";
}

FileInUse::FileInUse(const QString& path) {
  // as a program holds its own files: others may read them, never remove or replace them
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot hold " << path.toStdString() << " (error " << GetLastError() << ")";
    return;
  }
  handle_ = file;
}

FileInUse::~FileInUse() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

QString short_name(const QString& path, const QString& otherwise) {
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetShortPathNameW(wide(path).c_str(), buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    ADD_FAILURE() << "no short name for " << path.toStdString() << " (error " << GetLastError()
                  << ")";
    return otherwise;
  }
  const QString full = QString::fromWCharArray(buffer, static_cast<int>(length));
  return full.mid(std::max(full.lastIndexOf('\\'), full.lastIndexOf('/')) + 1);
}

std::optional<std::string> no_folder_link_removal() {
  if (!under_wine()) return std::nullopt;
  return "Wine 8 takes a link to a folder for the folder it names when it is removed "
         "(RemoveDirectoryW and a delete on close both find it not empty), so the link stays";
}

std::optional<std::string> make_fifo(const QString&) {
  return "Windows keeps its named pipes out of folders (\\\\.\\pipe\\): there is none to find in "
         "the game folder";
}

void release_pipe_reader(const QString&) {}

std::optional<std::string> make_endless_device_link(const QString&) {
  return "Windows has no device in its file system that reads without end, and Qt sees no "
         "link to one";
}

void write_game_stand_in(GameStandIn kind) {
  if (const auto why = no_game_stand_in(kind)) {
    ADD_FAILURE() << *why;
    return;
  }
  QFile::remove("main.exe");
  if (!QFile::copy(windows_path(KELVANOR_GAME_STAND_IN), "main.exe")) {
    ADD_FAILURE() << "cannot copy " << KELVANOR_GAME_STAND_IN << " to main.exe";
  }
}

std::optional<std::string> no_game_stand_in(GameStandIn kind) {
  if (kind == GameStandIn::ignores_the_end_request) {
    return "the launcher ends a game on Windows with TerminateProcess, which no program can "
           "ignore, "
           "so there is no request to ignore and no grace to wait out";
  }
  return std::nullopt;
}

std::optional<std::string> no_permission_modes() {
  return "Windows keeps no read, write and run rights for owner, group and others; Qt shows "
         "those of every file as all of them, less writing for a read-only one";
}

bool zones_of_the_tz_database() { return false; }

std::optional<std::string> no_body_ended_by_the_close() {
  if (!under_wine()) return std::nullopt;
  return "under Wine, Schannel does not tell curl of the server's close_notify, so a body "
         "without a length waits for more until the server gives up and the transfer fails";
}

}  // namespace kelvanor::testing
