#include "update/update_job.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <optional>
#include <string>

#include "base/dbg.h"
#include "base/text.h"
#include "update/package.h"
#include "update/version_tracking.h"

namespace kelvanor {

namespace {

// large pieces: the fewer system calls and reports, the sooner the package is there
constexpr std::size_t CHUNK_LIMIT = std::size_t{512} * 1024;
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
  QFile package(folder_.package());
  if (auto error = download(package)) return report_failure(*error);
  PackageListing listing = list_package(folder_.package());
  if (listing.error) return report_failure(*listing.error);
  const std::vector<PackageMember> kept = kept_members(listing);
  FileDigests written;
  if (auto error = extract(listing, kept, written)) return report_failure(*error);
  if (!package.remove()) {
    return report_failure(folder_.package() + ": " + package.errorString());
  }
  if (update_) update_->keep_written(std::move(written));
  if (!stopped()) finish();
}

std::optional<QString> UpdateJob::download(QFile& package) {
  // read here, on the job's thread, so that the header names the version of this moment
  HttpRequest request = request_;
  request.headers = get_request_headers(folder_);
  long long total = 0;
  long long downloaded = 0;
  int reported = -1;

  const HttpResult result = http_get_streamed(
      request,
      [&](const HttpResponse& head) -> std::optional<std::string> {
        if (head.status != 200) return "File not found (HTTP " + std::to_string(head.status) + ")";
        if (auto length = header_value(head.headers, "content-length")) {
          const std::optional<long long> parsed = whole_number(QString::fromStdString(*length));
          if (!parsed) return "invalid content-length: '" + *length + "' is not a whole number";
          total = *parsed;
        }
        // unbuffered, so that a full disk shows at the chunk that did not fit
        if (!package.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
          return folder_.package().toStdString() + ": " + package.errorString().toStdString();
        }
        return std::nullopt;
      },
      [&](std::string_view chunk) -> std::optional<std::string> {
        if (stopped()) return std::string("stopped");
        const qint64 size = static_cast<qint64>(chunk.size());
        // a short write is no failure yet: the next write fails with the system's words
        for (qint64 written = 0; written < size;) {
          const qint64 n = package.write(chunk.data() + written, size - written);
          if (n <= 0) {
            return folder_.package().toStdString() + ": " + package.errorString().toStdString();
          }
          written += n;
        }
        downloaded += size;
        // the bar shows whole percentages: a chunk that changes none of them says nothing
        const int percent = download_percentage(downloaded, total);
        if (percent != reported) emit progress(reported = percent);
        return std::nullopt;
      },
      CHUNK_LIMIT);
  package.close();
  if (result.error) return QString::fromStdString(*result.error);
  return std::nullopt;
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
