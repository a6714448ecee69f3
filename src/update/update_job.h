// The update package: downloaded to "update.zip", unpacked over the game folder, then
// deleted.
#pragma once

#include <QHash>
#include <QString>

#include "net/http_client.h"
#include "update/package.h"
#include "base/background_job.h"

namespace kelvanor {

class UpdateJob final : public BackgroundJob {
  Q_OBJECT

 public:
  // A failure reports its message alone: the window words it in the language of the
  // moment it is shown.
  UpdateJob(QString folder, HttpRequest request);

  // The digests of the files as the extraction wrote them; read once the job finished.
  const FileDigests& written_digests() const { return written_; }

 signals:
  // The share of the body received so far, whenever it changes.
  void progress(int percent);
  // The k-th kept member is written: (k + 1) * 100 / kept members, and its name. Steps
  // come in archive order, at least one for each percentage and always the last one.
  void extraction_step(int percent, const QString& name);

 protected:
  void run() override;

 private:
  void report_failure(const QString& message);

  const QString folder_;
  HttpRequest request_;
  FileDigests written_;
};

}  // namespace kelvanor
