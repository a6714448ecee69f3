// The update package: downloaded to "update.zip" (the rest of it, when a download was
// broken off), then unpacked over the game folder. Its download state goes at the end;
// the package itself is left for a PackageRemoval, off the player's wait.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/game_folder.h"
#include "net/http_client.h"
#include "update/package.h"
#include "update/package_download.h"
#include "update/update_run.h"
#include "base/background_job.h"

namespace kelvanor {

class UpdateJob final : public BackgroundJob {
  Q_OBJECT

 public:
  // A failure reports its message alone: the window words it in the language of the
  // moment it is shown.
  // `update` receives the digests of the files as the extraction wrote them.
  UpdateJob(GameFolder folder, HttpRequest request, std::shared_ptr<UpdateRun> update);

 signals:
  // The share of the body received so far, whenever it changes.
  void progress(int percent);
  // The k-th kept member is written: (k + 1) * 100 / kept members, and its name. Steps
  // come in archive order, at least one for each percentage and always the last one.
  void extraction_step(int percent, const QString& name);
  // While it downloads, a few times a second: the bytes of the package on disk, its
  // size (0: unknown) and this run's rate in bytes a second.
  void transfer(qint64 done, qint64 total, qint64 bytes_per_second);

 protected:
  void run() override;

 private:
  void report_failure(const QString& message);
  // With a server that serves the package's ranges, the download with the members
  // unpacked as they arrive (`extracted` then set); else the download alone. The
  // failure's words, or nothing.
  std::optional<QString> download_and_extract(FileDigests& written, bool& extracted);
  // The package downloaded, or the rest of it; the failure's words, or nothing.
  std::optional<QString> download(const HttpRequest& request, const DownloadWatch* watch);
  // What reports the extraction's steps of `kept`.
  std::function<void(std::size_t)> step_reporter(const MemberList& kept);
  // `kept` unpacked over the folder, reporting its steps; the failure's words, or nothing.
  std::optional<QString> extract(const PackageListing& listing, const MemberList& kept,
                                 FileDigests& written);

  const GameFolder folder_;
  HttpRequest request_;
  const std::shared_ptr<UpdateRun> update_;
};

}  // namespace kelvanor
