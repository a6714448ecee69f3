// The statistics answer as the web service sends it, through the HTTP client, into the
// online counter's text.
#include "fuzz_support.h"
#include "info/online_counter.h"
#include "settings/translations.h"
#include "update/version_tracking.h"

using namespace kelvanor;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::application();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Translations translations;
  static OnlineCounter counter(
      fuzz::os(), fuzz::web_service(), [] { return get_request_headers(); }, translations);
  fuzz::forget_platform_record();
  fuzz::serve(fuzz::bytes_of(data, size));
  counter.fetch_online_players();
  return 0;
}
