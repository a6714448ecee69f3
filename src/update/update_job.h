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
  // `error_word` is the translation of "Error" that leads every failure text.
  UpdateJob(QString folder, HttpRequest request, QString error_word);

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
  const QString error_word_;
  FileDigests written_;
};

}  // namespace kelvanor
