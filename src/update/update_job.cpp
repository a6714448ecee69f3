#include "update/update_job.h"

#include <QDir>
#include <QFile>
#include <optional>
#include <string>

#include "base/dbg.h"
#include "base/text.h"
#include "update/package.h"
#include "update/version_tracking.h"

namespace kelvanor {

namespace {

const QString PACKAGE_FILE = QStringLiteral("update.zip");
constexpr std::size_t CHUNK_LIMIT = 8192;

}  // namespace

UpdateJob::UpdateJob(QString folder, HttpRequest request, QString error_word)
    : folder_(std::move(folder)), request_(std::move(request)), error_word_(std::move(error_word)) {}

void UpdateJob::report_failure(const QString& message) {
  // a stop is the launcher closing, not a failure anyone sees; one line, although the
  // zip reader's words may end in a line break
  if (stopped()) return;
  _dbg("[UPDATE] Update failed: " + QString(message).replace('\n', ' ').trimmed().toStdString());
  fail(error_word_ + ": " + message);
}

void UpdateJob::run() {
  // read here, on the job's thread, so that the header names the version of this moment
  HttpRequest request = request_;
  request.headers = get_request_headers();
  QFile package(PACKAGE_FILE);
  long long total = 0;
  long long downloaded = 0;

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
          return PACKAGE_FILE.toStdString() + ": " + package.errorString().toStdString();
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
            return PACKAGE_FILE.toStdString() + ": " + package.errorString().toStdString();
          }
          written += n;
        }
        downloaded += size;
        const int percent = download_percentage(downloaded, total);
        emit progress(percent);
        return std::nullopt;
      },
      CHUNK_LIMIT);
  package.close();
  if (result.error) return report_failure(QString::fromStdString(*result.error));

  const PackageListing listing = list_package(PACKAGE_FILE);
  if (listing.error) return report_failure(*listing.error);
  std::vector<PackageMember> kept;
  int skipped = 0;
  for (const PackageMember& member : listing.members) {
    if (is_skipped_member(member)) {
      ++skipped;
    } else {
      kept.push_back(member);
    }
  }
  if (skipped > 0) {
    _dbg("[UPDATE] Found " + std::to_string(skipped) +
         " file(s) to skip (Launcher.exe, config.json, etc.)");
  }

  const std::optional<QString> extraction_error = extract_package(
      PACKAGE_FILE, folder_, kept,
      [&](std::size_t done) {
        emit extraction_step(static_cast<int>((done + 1) * 100 / kept.size()), kept[done].name);
      },
      &stop_flag());
  if (extraction_error) return report_failure(*extraction_error);

  if (!package.remove()) {
    return report_failure(PACKAGE_FILE + ": " + package.errorString());
  }
  if (!stopped()) finish();
}

}  // namespace kelvanor
