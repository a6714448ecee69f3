#include "update/manifest_job.h"

#include <exception>

#include "platform/memory.h"
#include "update/manifest.h"

namespace kelvanor {

void ManifestJob::run() {
  try {
    const KnownDigests known = update_ ? update_->take_written() : KnownDigests();
    save_update_hashes(folder_, &stop_flag(), known);
  } catch (const std::exception& error) {
    if (!stopped()) fail(QString::fromStdString(error.what()));
    return;
  }
  // what the update and the manifest held goes back while the launcher waits in the tray
  platform::release_free_memory();
  if (!stopped()) finish();
}

void VerificationJob::run() {
  verdict_ = verify_update_hashes(folder_);
  if (!stopped()) finish();
}

}  // namespace kelvanor
