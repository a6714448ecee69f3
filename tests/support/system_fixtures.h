// Fixtures that each system makes its own way: a file that cannot be read, a full disk,
// a link, a program that stands for the game client. Where the Windows lane cannot make
// one at all, the `no_...` query gives the reason, for the test to skip with; natively
// every one of them is made, and a failure to make it fails the test.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace kelvanor::testing {

// A file that exists but cannot be read while this object lives: natively a link to
// nothing, on Windows a file held open without sharing, as another program holds a file.
class UnreadableFile {
 public:
  explicit UnreadableFile(const QString& path);
  ~UnreadableFile();
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

 private:
  void* handle_ = nullptr;
};

// Stands for a full disk while it lives: a write that takes a file of this process past
// `bytes` fails part of the way (a file size limit).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long saved_ = 0;
  void (*previous_handler_)(int) = nullptr;
};
std::optional<std::string> no_file_size_limit();

// Makes `link` a symbolic link to `target` (absolute, or relative to the link's folder), failing
// the test when it cannot; gives the reason when this system makes no link Qt can see.
std::optional<std::string> make_link(const QString& target, const QString& link);

// A file system mounted over the folder `at` while this object lives, failing the test
// when it cannot: `source`, a folder, bound there, or with `bytes`, a small file system of
// its own. Where a test cannot mount at all, `no_mounts` gives the reason.
class Mount {
 public:
  Mount(const QString& source, const QString& at);
  Mount(long long bytes, const QString& at);
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

 private:
  std::string at_;
};
std::optional<std::string> no_mounts();

// Holds an existing file as a running game holds its own, so that it cannot be replaced:
// natively another file bound over it (the system never renames over a mount point), on
// Windows the file held open without delete sharing.
class FileInUse {
 public:
  explicit FileInUse(const QString& path);
  ~FileInUse();
  FileInUse(const FileInUse&) = delete;
  FileInUse& operator=(const FileInUse&) = delete;

 private:
  std::string at_;
  void* handle_ = nullptr;
};

// The short (8.3) name that the existing file at `path` also answers to, as its last
// component; `otherwise` where the system gives names no short form.
QString short_name(const QString& path, const QString& otherwise);

// The reason when a link to a folder cannot be removed as a link here.
std::optional<std::string> no_folder_link_removal();

// Makes a named pipe (FIFO) at `path`, failing the test when it cannot; gives the reason
// when this system has none in folders.
std::optional<std::string> make_fifo(const QString& path);

// Opens the pipe's writing end and closes it again, so that a reader that waits on the
// pipe goes on and sees its end.
void release_pipe_reader(const QString& path);

// Makes `link` a symbolic link to a device that never ends (/dev/zero), failing the test
// when it cannot; gives the reason when this system has no such device to link to.
std::optional<std::string> make_endless_device_link(const QString& link);

// Writes "main.exe" in the current folder, a program of this system that stands for the
// game client.
enum class GameStandIn {
  records_its_folder,      // writes the folder it was started in to "started.txt", ends
  ignores_the_end_request  // runs until it is killed
};
void write_game_stand_in(GameStandIn kind);
std::optional<std::string> no_game_stand_in(GameStandIn kind);

// The reason when files here have no read, write and run rights of their own for the
// owner, the group and the others.
std::optional<std::string> no_permission_modes();

// Whether this system's time zones are those of the tz database, links included. Windows'
// table (Qt's, from CLDR) has the zones it maps to Windows' own, and few of the links.
bool zones_of_the_tz_database();

// The reason when a body that only the end of the connection delimits cannot end well
// here: under Wine 8, Schannel never tells curl of the server's close_notify.
std::optional<std::string> no_body_ended_by_the_close();

}  // namespace kelvanor::testing
