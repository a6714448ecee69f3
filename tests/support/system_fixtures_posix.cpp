#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/mount.h>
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

Mount::Mount(const QString& source, const QString& at) : at_(QFile::encodeName(at).toStdString()) {
  if (::mount(QFile::encodeName(source).constData(), at_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    ADD_FAILURE() << "cannot bind " << source.toStdString() << " to " << at_ << ": "
                  << std::strerror(errno);
    at_.clear();
  }
}

Mount::Mount(long long bytes, const QString& at) : at_(QFile::encodeName(at).toStdString()) {
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("kelvanor-test", at_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    ADD_FAILURE() << "cannot mount a file system of " << bytes << " bytes on " << at_ << ": "
                  << std::strerror(errno);
    at_.clear();
  }
}

Mount::~Mount() {
  if (!at_.empty() && ::umount2(at_.c_str(), MNT_DETACH) != 0) {
    ADD_FAILURE() << "cannot unmount " << at_ << ": " << std::strerror(errno);
  }
}

std::optional<std::string> no_mounts() { return std::nullopt; }

FileInUse::FileInUse(const QString& path) : at_(QFile::encodeName(path).toStdString()) {
  // a copy bound over it, so that reading it still gives what it held
  char source[] = "/tmp/kelvanor-held-XXXXXX";
  const int fd = ::mkstemp(source);
  QFile original(path);
  QFile copy;
  const bool copied = fd >= 0 && original.open(QIODevice::ReadOnly) &&
                      copy.open(fd, QIODevice::WriteOnly) &&
                      copy.write(original.readAll()) == original.size() && copy.flush();
  if (!copied || ::mount(source, at_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    ADD_FAILURE() << "cannot hold " << at_ << ": " << std::strerror(errno);
    at_.clear();
  }
  if (fd >= 0) {
    copy.close();
    ::close(fd);
    ::unlink(source);  // the mount keeps it
  }
}

FileInUse::~FileInUse() {
  if (!at_.empty() && ::umount2(at_.c_str(), MNT_DETACH) != 0) {
    ADD_FAILURE() << "cannot unmount " << at_ << ": " << std::strerror(errno);
  }
}

QString short_name(const QString&, const QString& otherwise) { return otherwise; }

std::optional<std::string> no_folder_link_removal() { return std::nullopt; }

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
