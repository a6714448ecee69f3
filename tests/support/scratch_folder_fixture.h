// A scratch game folder as the working folder, with the fake platform: what the
// features' tests need, without a window.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "base/dbg.h"
#include "fake_platform.h"

// gtest prints a QString as its text
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kelvanor::testing {

// A relative path as this system writes it: in the manifest, on command lines.
inline std::string native(const QString& path) {
  return QDir::toNativeSeparators(path).toStdString();
}

// Runs the event loop until the condition holds or the limit passes.
inline bool wait_until(const std::function<bool()>& condition, int limit_ms = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    previous_folder = QDir::currentPath();
    QDir::setCurrent(folder.path());
    QDir().mkdir("Launcher");
    set_dbg_platform(&os);
  }

  void TearDown() override {
    // a generation or download thread may still be running: give it time to find its
    // owner gone before the folder goes too
    QThread::msleep(50);
    set_dbg_platform(nullptr);
    QDir::setCurrent(previous_folder);
  }

  // Writes a file of the game folder, creating its folders.
  static void write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
  }

  static QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir folder;
  QString previous_folder;
  FakePlatform os;
  // the system's own backend instead of the fake, for tests of real processes
  platform::Platform* real_platform = nullptr;
};

}  // namespace kelvanor::testing
