// A window built in a scratch game folder, with the fake platform, answered boxes and
// scripted stand-ins for the services behind the controller.
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/dbg.h"
#include "fake_platform.h"
#include "recording_boxes.h"
#include "info/remote_config.h"
#include "update/manifest_state.h"
#include "ui/launcher.h"

// gtest prints a QString as its text
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kelvanor::testing {

// A relative path as this system writes it: in the manifest, on command lines.
inline std::string native(const QString& path) {
  return QDir::toNativeSeparators(path).toStdString();
}

// The manifest's entries as the document they were read from.
inline Json document_of(const ManifestReading& reading) {
  Json document = Json::object();
  for (const ManifestEntry& entry : reading.entries) {
    document[entry.path] = entry.digest ? Json(*entry.digest) : Json();
  }
  return document;
}

// Runs the event loop until the condition holds or the limit passes.
inline bool wait_until(const std::function<bool()>& condition, int limit_ms = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// How many handlers the button's click has; QObject keeps this count protected.
inline int click_handlers(const QPushButton* button) {
  struct Probe : QObject {
    static int count(const QObject* object, const char* signal) {
      return (object->*(&Probe::receivers))(signal);
    }
  };
  return Probe::count(button, SIGNAL(clicked(bool)));
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    previous_folder = QDir::currentPath();
    QDir::setCurrent(folder.path());
    QDir().mkdir("Launcher");
    set_dbg_platform(&os);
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

  // The published version (null: none) and the installed one (nothing: no file).
  void set_versions(const Json& remote, const std::optional<QByteArray>& local) {
    Json document = Json::object();
    if (!remote.is_null()) document["client_version"] = remote;
    feature<RemoteConfig>().replace(std::move(document));
    if (local) {
      write_file("Launcher/version.txt", *local);
    } else {
      QFile::remove("Launcher/version.txt");
    }
  }

  void TearDown() override {
    window.reset();
    // a generation or download thread may still be running: give it time to find the
    // window gone before the folder goes too
    QThread::msleep(50);
    set_dbg_platform(nullptr);
    QDir::setCurrent(previous_folder);
  }

  // The window, or a subclass of it that a test uses to look inside.
  template <class Window = Launcher>
  Window& build() {
    LauncherDeps deps;
    deps.platform = real_platform ? real_platform : &os;
    deps.boxes = &boxes;
    deps.service = service;
    window.reset();
    auto built = std::make_unique<Window>(deps);
    Window& result = *built;
    window = std::move(built);
    return result;
  }

  // A widget or timer of the window by its object name.
  template <class T = QWidget>
  T* child(const char* name) const {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no " << name << " in the window";
    return found;
  }

  // One of the features the window is composed of.
  template <class T>
  T& feature() const {
    T* found = window->findChild<T*>();
    EXPECT_NE(found, nullptr);
    return *found;
  }

  // The controller's two widgets.
  QPushButton* full_check() const { return child<QPushButton>("full_check"); }
  QProgressBar* progress() const { return child<QProgressBar>("progress"); }

  QTemporaryDir folder;
  QString previous_folder;
  FakePlatform os;
  // the system's own backend instead of the fake, for tests of real processes
  platform::Platform* real_platform = nullptr;
  RecordingBoxes boxes;
  WebService service;
  std::unique_ptr<Launcher> window;
};

}  // namespace kelvanor::testing
