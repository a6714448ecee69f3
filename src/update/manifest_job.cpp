#include "update/manifest_job.h"

#include <exception>

#include "update/manifest.h"

namespace kelvanor {

void ManifestJob::run() {
  const KnownDigests known = update_ ? update_->take_written() : KnownDigests();
  try {
    save_update_hashes(folder_, &stop_flag(), known);
  } catch (const std::exception& error) {
    if (!stopped()) fail(QString::fromStdString(error.what()));
    return;
  }
  if (!stopped()) finish();
}

void VerificationJob::run() {
  verdict_ = verify_update_hashes(folder_);
  if (!stopped()) finish();
}

}  // namespace kelvanor
