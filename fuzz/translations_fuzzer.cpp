// A translation table file: any content gives a table (empty when malformed).
#include "fuzz_support.h"
#include "settings/translations.h"

using namespace kelvanor;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::write_file("Launcher/lang/fz.json", fuzz::bytes_of(data, size));
  load_translations("FZ");
  return 0;
}
