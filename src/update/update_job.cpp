#include "update/update_job.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/dbg.h"
#include "base/text.h"
#include "platform/memory.h"
#include "update/package.h"
#include "update/index_delta.h"
#include "update/package_download.h"
#include "update/publication.h"
#include "update/ranged_package.h"
#include "update/repair.h"
#include "update/version_tracking.h"

namespace kelvanor {

namespace {

// the tooltip's figures change a few times a second at most
constexpr std::chrono::milliseconds TRANSFER_INTERVAL{250};
// steps that arrive sooner than this after the last one reported wait for the next
constexpr std::chrono::milliseconds STEP_INTERVAL{40};

// The members an update writes: all but those it never replaces.
MemberList kept_members(PackageListing& listing) {
  int skipped = 0;
  MemberList kept = listing.members.kept([&](const PackageMember& member) {
    const bool skip = is_skipped_member(member);
    skipped += skip;
    return !skip;
  });
  listing.members = {};
  if (skipped > 0) {
    _dbg("[UPDATE] Found " + std::to_string(skipped) +
         " file(s) to skip (Launcher.exe, config.json, etc.)");
  }
  return kept;
}

}  // namespace

UpdateTrust UpdateTrust::built_in() { return {built_in_signing_key(), std::nullopt}; }

UpdateJob::UpdateJob(GameFolder folder, HttpRequest request, std::shared_ptr<UpdateRun> update,
                     UpdateTrust trust)
    : folder_(std::move(folder)),
      request_(std::move(request)),
      update_(std::move(update)),
      trust_(std::move(trust)) {}

void UpdateJob::report_failure(const QString& message) {
  // a stop is the launcher closing, not a failure anyone sees; one line, although the
  // zip reader's words may end in a line break
  if (stopped()) return;
  _dbg("[UPDATE] Update failed: " + QString(message).replace('\n', ' ').trimmed().toStdString());
  fail(message);
}

void UpdateJob::run() {
  FileDigests written;
  {
    HttpRequest request = request_;
    request.headers = get_request_headers(folder_);
    const Publication publication = fetch_publication(
        folder_, request, trust_.key, trust_.now.value_or(QDateTime::currentDateTimeUtc()));
    if (publication.state == Publication::State::refused) {
      return report_failure(publication.refusal);
    }
    if (publication.state == Publication::State::usable) {
      const PackageIndex& index = *publication.index;
      if (auto error = update_from_index(index, request, written)) return report_failure(*error);
      // the guard against a rollback moves on only once the update is in place
      if (publication.is_signed) {
        if (auto error = record_accepted_serial(folder_, index.serial)) {
          return report_failure(*error);
        }
      }
      if (update_) {
        update_->keep_written(std::move(written));
        update_->keep_version(index.version);
      }
      platform::release_free_memory();
      if (!stopped()) finish();
      return;
    }
  }
  bool extracted = false;
  if (auto error = download_and_extract(written, extracted)) return report_failure(*error);
  if (!extracted) {
    PackageListing listing = list_package(folder_.package());
    if (listing.error) return report_failure(*listing.error);
    const MemberList kept = kept_members(listing);
    if (auto error = extract(listing, kept, written)) return report_failure(*error);
  }
  // the package itself goes once START is offered (PackageRemoval); without its state it
  // is never taken for the part of a download
  if (auto error = remove_package_state(folder_)) return report_failure(*error);
  if (update_) update_->keep_written(std::move(written));
  // the package's directory and the unpacking's buffers are gone: the manifest comes next
  platform::release_free_memory();
  if (!stopped()) finish();
}

std::optional<QString> UpdateJob::download_and_extract(FileDigests& written, bool& extracted) {
  // read here, on the job's thread, so that the header names the version of this moment
  HttpRequest request = request_;
  request.headers = get_request_headers(folder_);
  // the download goes on over the connection that read the end
  HttpConnections connections;
  request.connections = &connections;
  PackageListing listing;
  RangedPackage source(request, &stop_flag());
  EndReading reading = read_package_end(source, listing);
  if (!reading.end) {
    // a failure the download would meet as well is the download's, with its words
    if (reading.trouble == RangeTrouble::failed) return QString::fromStdString(reading.why);
    _dbg("[UPDATE] The package is unpacked once it is whole: " +
         QString::fromStdString(reading.why).replace('\n', ' ').trimmed().toStdString());
    return download(request, nullptr);
  }
  _dbg("[UPDATE] Unpacking the package as it arrives: its directory lists " +
       std::to_string(listing.members.size()) + " member(s)");
  // the listing holds the directory's records in its own packed form
  const std::string validator = std::move(reading.end->validator);
  reading.end.reset();

  // the members are unpacked on the workers while the body arrives, and placed once it is
  // whole; a download that does not bring the package of that end leaves it to the file
  const MemberList kept = kept_members(listing);
  ArrivingPackage arriving(validator);
  const DownloadWatch watch{
      [&](long long offset, const std::string& validator) { arriving.began(offset, validator); },
      [&](long long size) { arriving.written(size); }};
  ArrivingOutcome outcome;
  std::thread extraction([&] {
    outcome = extract_arriving_package(folder_.package(), folder_.absolute_root(), kept,
                                       step_reporter(kept), &stop_flag(), &written,
                                       *listing.directory, arriving);
  });
  std::optional<QString> failure = download(request, &watch);
  arriving.ended(!failure);
  extraction.join();
  if (failure) return failure;
  if (outcome.abandoned) {
    _dbg("[UPDATE] The package is unpacked once it is whole: the download brought other bytes");
    written.clear();
    return std::nullopt;
  }
  extracted = true;
  return outcome.error;
}

std::optional<QString> UpdateJob::update_from_index(const PackageIndex& index,
                                                    const HttpRequest& request,
                                                    FileDigests& written) {
  HttpRequest package = request;
  package.url = index.package.name.toStdString();
  HttpConnections connections;
  package.connections = &connections;
  MemberFetch fetch;
  std::size_t changed = 0;
  fetch.choose = [&](const PackageListing& listing) {
    MemberChoice choice = changed_members(folder_, index, listing, &stop_flag());
    changed = choice.records.size();
    return choice;
  };
  fetch.package_sha256 = index.package.sha256;
  fetch.progress = [this](int percent) { emit progress(percent); };
  fetch.placed = [this](std::size_t k, std::size_t count, const QString& name) {
    emit extraction_step(static_cast<int>((k + 1) * 100 / count), name);
  };
  RepairResult result = fetch_members(folder_, package, fetch, &stop_flag());
  if (result.error) return result.error;
  if (result.unrepairable) return "The update package does not bring " + *result.unrepairable;
  _dbg("[UPDATE] The update index lists " + std::to_string(index.files.size()) + " file(s); " +
       std::to_string(changed) + " differ from the game folder; " +
       std::to_string(result.bytes_fetched) + " byte(s) of the package fetched");
  written = std::move(result.written);
  // what a whole download of an earlier run left is of no use now
  return remove_package_state(folder_);
}

std::optional<QString> UpdateJob::download(const HttpRequest& request, const DownloadWatch* watch) {
  int reported = -1;
  const auto started = std::chrono::steady_clock::now();
  auto last_transfer = started - TRANSFER_INTERVAL;
  // the rate counts what this run fetched, not what a resume found on disk
  long long last_done = -1;
  long long fetched = 0;
  const DownloadProgress on_piece = [&](long long done, long long total) {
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
  };
  return download_package(folder_, request, &stop_flag(), on_piece, watch);
}

std::function<void(std::size_t)> UpdateJob::step_reporter(const MemberList& kept) {
  // a step is reported when its percentage is new, when the bar has shown the last one
  // for a while, and for the last member, so the bar keeps up without a repaint per member
  return [this, &kept, last_report = std::chrono::steady_clock::now() - STEP_INTERVAL,
          last_percent = -1](std::size_t done) mutable {
    const int percent = static_cast<int>((done + 1) * 100 / kept.size());
    const auto now = std::chrono::steady_clock::now();
    if (percent == last_percent && done + 1 < kept.size() && now - last_report < STEP_INTERVAL)
      return;
    last_percent = percent;
    last_report = now;
    emit extraction_step(percent, kept[done].name);
  };
}

std::optional<QString> UpdateJob::extract(const PackageListing& listing, const MemberList& kept,
                                          FileDigests& written) {
  return extract_package(folder_.package(), folder_.absolute_root(), kept, step_reporter(kept),
                         &stop_flag(), &written, listing.directory.get());
}

}  // namespace kelvanor
