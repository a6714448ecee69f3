// One call to the web service on a thread of its own, for the refreshes that must not
// hold up the window.
#pragma once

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

}  // namespace kelvanor
