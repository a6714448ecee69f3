// The remote configuration as the web service sends it, through the HTTP client, into
// the version label, the social links and the countdown.
#include "fuzz_support.h"
#include "info/server_info.h"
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
  window.update_remote_config();
  if (!window.remote_config.is_object()) fuzz::finding("a remote configuration that is no object");
  window.social_urls = social_addresses(window.remote_config);
  window.update_castle_timer();
  return 0;
}
