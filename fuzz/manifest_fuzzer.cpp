// The hash manifest file as START and FULL CHECK read it: any content ends in one of
// the reading's states, never in a crash or an escaping exception.
#include "fuzz_support.h"
#include "update/manifest_state.h"

using namespace kelvanor;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::write_file(GameFolder().manifest(), fuzz::bytes_of(data, size));
  const ManifestReading reading = read_manifest();
  if (reading.state != ManifestState::well_formed && !reading.entries.empty()) {
    fuzz::finding("entries of a manifest that is not well-formed");
  }
  return 0;
}
