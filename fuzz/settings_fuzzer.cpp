// The settings file: any content loads (as {} when it is no JSON object), and what the
// launcher writes reads back to the same bytes, with every member it does not set
// carried along unchanged.
#include "fuzz_support.h"
#include "settings/settings_file.h"

using namespace kelvanor;

namespace {

// what save_config sets from the options column
bool set_by_the_window(const std::string& name) {
  return name == "last_resolution" || name == "last_sound_idx" || name == "last_sound" ||
         name == "fullscreen" || name == "windowed";
}

const GameChoices CHOICES{QStringLiteral("1280x1024"), 2, QStringLiteral("Music OFF"), false, true};
const QString PATH = QStringLiteral("Launcher/config.json");

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::os();  // takes the diagnostic lines
  fuzz::scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::forget_platform_record();
  fuzz::write_file(PATH, fuzz::bytes_of(data, size));
  SettingsFile settings(PATH);
  const Json first = settings.load_config();
  if (!first.is_object()) fuzz::finding("settings that are no object");

  settings.save_config(CHOICES);
  const QByteArray written = fuzz::read_file(PATH);
  SettingsFile again(PATH);
  const Json second = again.load_config();
  for (const auto& [name, value] : first.items()) {
    if (!set_by_the_window(name) && (!second.contains(name) || second[name] != value)) {
      fuzz::finding("member " + name + " changed in the round trip");
    }
  }
  again.save_config(CHOICES);
  if (fuzz::read_file(PATH) != written) {
    fuzz::finding("the settings file does not read back to the same bytes");
  }
  return 0;
}
