// A window built in a scratch game folder, with the fake platform, answered boxes and
// scripted stand-ins for the services behind the controller.
#pragma once

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "scratch_folder_fixture.h"
#include "recording_boxes.h"
#include "info/remote_config.h"
#include "manifest_document.h"
#include "ui/launcher.h"

namespace kelvanor::testing {

// How many handlers the button's click has; QObject keeps this count protected.
inline int click_handlers(const QPushButton* button) {
  struct Probe : QObject {
    static int count(const QObject* object, const char* signal) {
      return (object->*(&Probe::receivers))(signal);
    }
  };
  return Probe::count(button, SIGNAL(clicked(bool)));
}

class LauncherTest : public ScratchFolderTest {
 protected:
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
    ScratchFolderTest::TearDown();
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

  RecordingBoxes boxes;
  WebService service;
  std::unique_ptr<Launcher> window;
};

}  // namespace kelvanor::testing
