#include "net/http_job.h"

namespace kelvanor {

void HttpJob::run() {
  result_ = http_get(request_);
  finish();
}

void refresh_beside(QObject* owner, std::shared_ptr<HttpJob>& slot,
                    const std::function<HttpRequest()>& make_request,
                    std::function<void(const HttpResult&)> apply) {
  if (slot) return;
  slot = std::make_shared<HttpJob>(make_request());
  // the slot belongs to the owner, and the connection ends with it
  QObject::connect(
      slot.get(), &BackgroundJob::finished, owner,
      [&slot, apply = std::move(apply)] {
        const HttpResult result = slot->result();
        slot.reset();
        apply(result);
      },
      Qt::QueuedConnection);
  BackgroundJob::start(slot);
}

}  // namespace kelvanor
