// FULL CHECK's look at a client that is ready: every file of the manifest verified, and
// those that fail mended from the published package before the manifest is written anew.
#pragma once

#include <QString>
#include <vector>

#include "base/background_job.h"
#include "base/game_folder.h"
#include "net/http_client.h"
#include "update/manifest.h"

namespace kelvanor {

class RepairJob final : public BackgroundJob {
  Q_OBJECT

 public:
  struct Report {
    enum class Outcome {
      intact,        // every file passed
      repaired,      // the failing files were replaced and the manifest written anew
      refused,       // the verification's own box: a file that no package may replace
      unrepairable,  // `file` fails and the package does not bring it; nothing changed
    };
    Outcome outcome = Outcome::intact;
    ManifestVerdict box;
    QString file;
    std::vector<FailedFile> failed;  // what failed the check, in the manifest's order
    std::vector<QString> repaired;   // the members written, as the archive names them
  };

  // `package` is the request for the update package, without the common headers: they
  // are read when the job runs.
  RepairJob(GameFolder folder, HttpRequest package)
      : folder_(std::move(folder)), package_(std::move(package)) {}

  // Read once the job finished.
  const Report& report() const { return report_; }

 signals:
  // Files failed the check: the package is read now.
  void repairing();
  // The share of the package's bytes to fetch that has arrived.
  void progress(int percent);

 protected:
  void run() override;

 private:
  const GameFolder folder_;
  const HttpRequest package_;
  Report report_;
};

}  // namespace kelvanor
