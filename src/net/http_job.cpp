#include "net/http_job.h"

namespace kelvanor {

void HttpJob::run() {
  result_ = http_get(request_);
  finish();
}

}  // namespace kelvanor
