// The statistics answer as the web service sends it, into the online counter.
#include <QLabel>

#include "fuzz_support.h"
#include "ui/launcher.h"

using namespace kelvanor;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::window();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Launcher& window = fuzz::window();
  fuzz::forget_platform_record();
  fuzz::serve(fuzz::bytes_of(data, size));
  window.fetch_online_players();
  return 0;
}
