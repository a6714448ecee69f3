// The manifest generation, alone or after an update, and the verification before a start.
#pragma once

#include <memory>

#include "base/background_job.h"
#include "update/manifest.h"
#include "update/update_run.h"

namespace kelvanor {

class ManifestJob final : public BackgroundJob {
  Q_OBJECT

 public:
  // After `update`, the files it wrote are not read again.
  explicit ManifestJob(GameFolder folder, std::shared_ptr<UpdateRun> update = nullptr)
      : folder_(std::move(folder)), update_(std::move(update)) {}

 protected:
  void run() override;

 private:
  const GameFolder folder_;
  const std::shared_ptr<UpdateRun> update_;
};

// The verification before a start: finishes with its verdict, never fails.
class VerificationJob final : public BackgroundJob {
  Q_OBJECT

 public:
  explicit VerificationJob(GameFolder folder) : folder_(std::move(folder)) {}

  // Read once the job finished.
  const ManifestVerdict& verdict() const { return verdict_; }

 protected:
  void run() override;

 private:
  const GameFolder folder_;
  ManifestVerdict verdict_;
};

}  // namespace kelvanor
