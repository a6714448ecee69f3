#include "update/manifest_job.h"

#include <exception>

#include "update/manifest.h"

namespace kelvanor {

void ManifestJob::run() {
  try {
    save_update_hashes(&stop_flag());
  } catch (const std::exception& error) {
    if (!stopped()) fail(QString::fromStdString(error.what()));
    return;
  }
  if (!stopped()) finish();
}

}  // namespace kelvanor
