// Text of a host or a file in every label of the window that shows such text: the input
// is the published client_version, the installed version and the value of every key of a
// translation table at once. Each label is laid out and painted within a deadline.
#include <QApplication>
#include <QLabel>
#include <memory>

#include "base/json.h"
#include "fuzz_support.h"
#include "info/online_counter.h"
#include "info/remote_config.h"
#include "recording_boxes.h"
#include "ui/launcher.h"

using namespace kelvanor;

namespace {

const char* const KEYS[] = {"Resolution", "Sound / Music", "Account",           "ONLINE",
                            "API ERROR",  "Unknown",       "No news available."};

Launcher& window() {
  static testing::RecordingBoxes boxes;
  static Launcher* launcher = [] {
    fuzz::serve(R"({"online": 5})");
    LauncherDeps deps;
    deps.platform = &fuzz::os();
    deps.boxes = &boxes;
    deps.service = fuzz::web_service();
    return new Launcher(deps);
  }();
  return *launcher;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::application();
  window();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool second_table = false;
  const std::string text = QString::fromUtf8(fuzz::bytes_of(data, size)).toStdString();
  Json table = Json::object();
  for (const char* key : KEYS) table[key] = text;
  // a code of its own each time, so that the switch loads the table again
  second_table = !second_table;
  const QString code = second_table ? "FZ" : "FY";
  fuzz::write_file("Launcher/lang/" + code.toLower() + ".json",
                   QByteArray::fromStdString(table.dump()));
  fuzz::write_file("Launcher/version.txt", QByteArray::fromStdString(text));
  fuzz::forget_platform_record();

  Launcher& launcher = window();
  const fuzz::Deadline deadline("the labels' layout", 2);
  launcher.set_language(code);
  QApplication::processEvents();
  launcher.findChild<RemoteConfig*>()->replace(Json{{"client_version", text}});
  launcher.findChild<OnlineCounter*>()->fetch_online_players();
  for (QLabel* label : launcher.findChildren<QLabel*>()) {
    label->heightForWidth(400);
    label->adjustSize();
    label->grab();
  }
  return 0;
}
