// One call to the web service on a thread of its own, for the refreshes that must not
// hold up the window.
#pragma once

#include <functional>
#include <memory>

#include "base/background_job.h"
#include "net/http_client.h"

namespace kelvanor {

class HttpJob final : public BackgroundJob {
  Q_OBJECT

 public:
  explicit HttpJob(HttpRequest request) : request_(std::move(request)) {}

  // Read once the job finished; it always finishes, with the call's error if it failed.
  const HttpResult& result() const { return result_; }

 protected:
  void run() override;

 private:
  const HttpRequest request_;
  HttpResult result_;
};

// The owner's refreshing call: the request `make_request` gives runs beside the owner's
// thread unless `slot` still holds an unfinished one, and `apply` gets the result on the
// owner's thread. A slow host thus keeps the owner's previous state meanwhile, and calls
// never pile up.
void refresh_beside(QObject* owner, std::shared_ptr<HttpJob>& slot,
                    const std::function<HttpRequest()>& make_request,
                    std::function<void(const HttpResult&)> apply);

}  // namespace kelvanor
