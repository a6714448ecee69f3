#include "update/update_job.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <optional>
#include <string>

#include "base/dbg.h"
#include "base/text.h"
#include "update/package.h"
#include "update/package_download.h"
#include "update/version_tracking.h"

namespace kelvanor {

namespace {

// the tooltip's figures change a few times a second at most
constexpr std::chrono::milliseconds TRANSFER_INTERVAL{250};
// steps that arrive sooner than this after the last one reported wait for the next
constexpr std::chrono::milliseconds STEP_INTERVAL{40};

// The members an update writes: all but those it never replaces.
std::vector<PackageMember> kept_members(PackageListing& listing) {
  std::vector<PackageMember> kept;
  kept.reserve(listing.members.size());
  int skipped = 0;
  for (PackageMember& member : listing.members) {
    if (is_skipped_member(member)) {
      ++skipped;
    } else {
      kept.push_back(std::move(member));
    }
  }
  listing.members = {};
  if (skipped > 0) {
    _dbg("[UPDATE] Found " + std::to_string(skipped) +
         " file(s) to skip (Launcher.exe, config.json, etc.)");
  }
  return kept;
}

}  // namespace

UpdateJob::UpdateJob(GameFolder folder, HttpRequest request, std::shared_ptr<UpdateRun> update)
    : folder_(std::move(folder)), request_(std::move(request)), update_(std::move(update)) {}

void UpdateJob::report_failure(const QString& message) {
  // a stop is the launcher closing, not a failure anyone sees; one line, although the
  // zip reader's words may end in a line break
  if (stopped()) return;
  _dbg("[UPDATE] Update failed: " + QString(message).replace('\n', ' ').trimmed().toStdString());
  fail(message);
}

void UpdateJob::run() {
  if (auto error = download()) return report_failure(*error);
  PackageListing listing = list_package(folder_.package());
  if (listing.error) return report_failure(*listing.error);
  const std::vector<PackageMember> kept = kept_members(listing);
  FileDigests written;
  if (auto error = extract(listing, kept, written)) return report_failure(*error);
  // the package itself goes once START is offered (PackageRemoval); without its state it
  // is never taken for the part of a download
  if (auto error = remove_package_state(folder_)) return report_failure(*error);
  if (update_) update_->keep_written(std::move(written));
  if (!stopped()) finish();
}

std::optional<QString> UpdateJob::download() {
  // read here, on the job's thread, so that the header names the version of this moment
  HttpRequest request = request_;
  request.headers = get_request_headers(folder_);
  int reported = -1;
  const auto started = std::chrono::steady_clock::now();
  auto last_transfer = started - TRANSFER_INTERVAL;
  // the rate counts what this run fetched, not what a resume found on disk
  long long last_done = -1;
  long long fetched = 0;
  return download_package(folder_, request, &stop_flag(), [&](long long done, long long total) {
    // the bar shows whole percentages: a piece that changes none of them says nothing
    const int percent = download_percentage(done, total);
    if (percent != reported) emit progress(reported = percent);
    if (last_done >= 0) fetched += done >= last_done ? done - last_done : done;
    last_done = done;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_transfer < TRANSFER_INTERVAL) return;
    last_transfer = now;
    const double seconds = std::chrono::duration<double>(now - started).count();
    const long long rate =
        seconds > 0 ? static_cast<long long>(static_cast<double>(fetched) / seconds) : 0;
    emit transfer(done, total, rate);
  });
}

std::optional<QString> UpdateJob::extract(const PackageListing& listing,
                                          const std::vector<PackageMember>& kept,
                                          FileDigests& written) {
  // a step is reported when its percentage is new, when the bar has shown the last one
  // for a while, and for the last member, so the bar keeps up without a repaint per member
  auto last_report = std::chrono::steady_clock::now() - STEP_INTERVAL;
  int last_percent = -1;
  return extract_package(
      folder_.package(), folder_.absolute_root(), kept,
      [&](std::size_t done) {
        const int percent = static_cast<int>((done + 1) * 100 / kept.size());
        const auto now = std::chrono::steady_clock::now();
        if (percent == last_percent && done + 1 < kept.size() && now - last_report < STEP_INTERVAL)
          return;
        last_percent = percent;
        last_report = now;
        emit extraction_step(percent, kept[done].name);
      },
      &stop_flag(), &written, listing.directory.get());
}

}  // namespace kelvanor
