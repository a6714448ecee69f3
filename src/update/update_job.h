// The update package: downloaded to "update.zip" (the rest of it, when a download was
// broken off), then unpacked over the game folder. Its download state goes at the end;
// the package itself is left for a PackageRemoval, off the player's wait.
#pragma once

#include <QDateTime>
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

struct PackageIndex;

// What the update trusts of the host's publication: the minisign key it must be signed
// with (none: unsigned ones are used), and the moment its expiry is judged at.
struct UpdateTrust {
  QString key;
  std::optional<QDateTime> now;  // none: the clock when the update runs
  // the key the launcher was built with
  static UpdateTrust built_in();
};

class UpdateJob final : public BackgroundJob {
  Q_OBJECT

 public:
  // A failure reports its message alone: the window words it in the language of the
  // moment it is shown.
  // `update` receives the digests of the files as the extraction wrote them.
  // With an index beside the package, only the members that differ from the folder are
  // fetched, and the index's version is the one `update` keeps.
  UpdateJob(GameFolder folder, HttpRequest request, std::shared_ptr<UpdateRun> update,
            UpdateTrust trust = UpdateTrust::built_in());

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
  // The update from the host's `index`: the members that differ from the folder, checked
  // against it before any is placed. The failure's words, or nothing.
  std::optional<QString> update_from_index(const PackageIndex& index, const HttpRequest& request,
                                           FileDigests& written);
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
  const UpdateTrust trust_;
};

}  // namespace kelvanor
