// A window built in a scratch game folder, with the fake platform, answered boxes and
// scripted stand-ins for the services behind the controller.
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/dbg.h"
#include "fake_platform.h"
#include "recording_boxes.h"
#include "ui/launcher.h"

namespace kelvanor::testing {

class ScriptedServices final : public ClientVersionSeam,
                               public UpdatePackageSeam,
                               public HashManifestSeam,
                               public GameProcessSeam {
 public:
  bool full_check_needed = true;
  Json remote;
  std::optional<QString> local;
  std::vector<Json> stored_versions;
  std::function<void(Launcher&)> download = [](Launcher&) {};
  std::optional<QString> generation_error;
  bool verify_passes = true;
  bool start_succeeds = true;
  std::atomic<int> checks{0}, downloads{0}, generations{0}, verifications{0}, starts{0};

  bool should_show_full_check() override {
    ++checks;
    return full_check_needed;
  }
  Json get_remote_client_version() override { return remote; }
  std::optional<QString> get_local_client_version() override { return local; }
  void set_local_client_version(const Json& version) override { stored_versions.push_back(version); }
  void download_update(Launcher& window) override {
    ++downloads;
    download(window);
  }
  std::optional<QString> save_update_hashes() override {
    ++generations;
    return generation_error;
  }
  bool verify_update_hashes() override {
    ++verifications;
    return verify_passes;
  }
  bool start_game_process() override {
    ++starts;
    return start_succeeds;
  }
};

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
    set_dbg_platform(&os);
  }

  void TearDown() override {
    window.reset();
    set_dbg_platform(nullptr);
    QDir::setCurrent(previous_folder);
  }

  Launcher& build() {
    LauncherDeps deps;
    deps.platform = &os;
    deps.boxes = &boxes;
    deps.seams = {&services, &services, &services, &services};
    window = std::make_unique<Launcher>(deps);
    return *window;
  }

  QTemporaryDir folder;
  QString previous_folder;
  FakePlatform os;
  RecordingBoxes boxes;
  ScriptedServices services;
  std::unique_ptr<Launcher> window;
};

}  // namespace kelvanor::testing
