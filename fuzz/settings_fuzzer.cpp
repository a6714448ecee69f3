// The settings file: any content loads (as {} when it is no JSON object), and what the
// launcher writes reads back to the same bytes, with every member it does not set
// carried along unchanged.
#include "fuzz_support.h"
#include "ui/launcher.h"

using namespace kelvanor;

namespace {

// what save_config sets from the widgets
bool set_by_the_window(const std::string& name) {
  return name == "last_resolution" || name == "last_sound_idx" || name == "last_sound" ||
         name == "fullscreen" || name == "windowed";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::window();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Launcher& window = fuzz::window();
  fuzz::forget_platform_record();
  fuzz::write_file(window.config_path, fuzz::bytes_of(data, size));
  const Json first = window.load_config();
  if (!first.is_object()) fuzz::finding("settings that are no object");

  window.config = first;
  window.save_config();
  const QByteArray written = fuzz::read_file(window.config_path);
  const Json second = window.load_config();
  for (const auto& [name, value] : first.items()) {
    if (!set_by_the_window(name) && (!second.contains(name) || second[name] != value)) {
      fuzz::finding("member " + name + " changed in the round trip");
    }
  }
  window.config = second;
  window.save_config();
  if (fuzz::read_file(window.config_path) != written) {
    fuzz::finding("the settings file does not read back to the same bytes");
  }
  return 0;
}
