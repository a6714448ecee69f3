#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "system_fixtures.h"

namespace kelvanor::testing {

UnreadableFile::UnreadableFile(const QString& path) {
  if (::symlink("nowhere.dll", QFile::encodeName(path).constData()) != 0) {
    ADD_FAILURE() << "cannot make " << path.toStdString() << ": " << std::strerror(errno);
  }
}

UnreadableFile::~UnreadableFile() = default;

FileSizeLimit::FileSizeLimit(long long bytes) {
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  saved_ = limit.rlim_cur;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  // the write is to fail, not to end the process
  previous_handler_ = signal(SIGXFSZ, SIG_IGN);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) ADD_FAILURE() << "setrlimit: " << std::strerror(errno);
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(saved_);
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, previous_handler_);
}

std::optional<std::string> no_file_size_limit() { return std::nullopt; }

std::optional<std::string> make_link(const QString& target, const QString& link) {
  if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0) {
    ADD_FAILURE() << "cannot link " << link.toStdString() << ": " << std::strerror(errno);
  }
  return std::nullopt;
}

std::optional<std::string> make_fifo(const QString& path) {
  if (::mkfifo(QFile::encodeName(path).constData(), 0644) != 0) {
    ADD_FAILURE() << "cannot make the pipe " << path.toStdString() << ": " << std::strerror(errno);
  }
  return std::nullopt;
}

void release_pipe_reader(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

std::optional<std::string> make_endless_device_link(const QString& link) {
  return make_link("/dev/zero", link);
}

void write_game_stand_in(GameStandIn kind) {
  QFile program("main.exe");
  if (!program.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    ADD_FAILURE() << "cannot write main.exe";
    return;
  }
  program.write(kind == GameStandIn::records_its_folder
                    ? "#!/bin/sh\nprintf '%s' \"$PWD\" > started.txt\n"
                    : "#!/bin/sh\ntrap '' TERM\nwhile true; do sleep 1; done\n");
  program.close();
  ::chmod("main.exe", 0755);
}

std::optional<std::string> no_game_stand_in(GameStandIn) { return std::nullopt; }

std::optional<std::string> no_body_ended_by_the_close() { return std::nullopt; }

std::optional<std::string> no_permission_modes() { return std::nullopt; }

bool zones_of_the_tz_database() { return true; }

}  // namespace kelvanor::testing
