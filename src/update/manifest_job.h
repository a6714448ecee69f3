// The manifest generation, alone or after an update, and the verification before a start.
#pragma once

#include "base/background_job.h"
#include "update/manifest.h"

namespace kelvanor {

class ManifestJob final : public BackgroundJob {
  Q_OBJECT

 public:
  // `known`: digests of files as they are now, which need not be read again.
  explicit ManifestJob(KnownDigests known = {}) : known_(std::move(known)) {}

 protected:
  void run() override;

 private:
  const KnownDigests known_;
};

// The verification before a start: finishes with its verdict, never fails.
class VerificationJob final : public BackgroundJob {
  Q_OBJECT

 public:
  // Read once the job finished.
  const ManifestVerdict& verdict() const { return verdict_; }

 protected:
  void run() override;

 private:
  ManifestVerdict verdict_;
};

}  // namespace kelvanor
