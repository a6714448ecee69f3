// The remote configuration as the web service sends it, through the HTTP client, into
// what the window derives from it: the version label, the social links and the countdown.
#include "fuzz_support.h"
#include "info/castle_siege.h"
#include "info/remote_config.h"
#include "info/remote_settings.h"
#include "update/client_version.h"
#include "update/version_tracking.h"

using namespace kelvanor;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::application();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RemoteConfig remote(fuzz::os(), fuzz::web_service(), [] { return get_request_headers(); });
  static CastleCountdown countdown(remote);
  fuzz::forget_platform_record();
  fuzz::serve(fuzz::bytes_of(data, size));
  // as while the window is built; the timer's refresh does the same on a thread
  remote.replace(remote.fetch_remote_config());
  const Json& document = remote.document();
  if (!document.is_object()) fuzz::finding("a remote configuration that is no object");
  should_show_full_check(remote.settings().version);
  version_display(get_remote_client_version(remote.settings().version), get_local_client_version(),
                  "Unknown");
  social_addresses(document);
  countdown.update_castle_timer();
  return 0;
}
