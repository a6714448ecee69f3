// The manifest generation, alone or after an update.
#pragma once

#include "update/background_job.h"

namespace kelvanor {

class ManifestJob final : public BackgroundJob {
  Q_OBJECT

 protected:
  void run() override;
};

}  // namespace kelvanor
