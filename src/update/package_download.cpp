// The update package: downloaded to "update.zip", unpacked over the installation,
// then deleted. Runs on its own thread; every report goes through the window link.
#include <QDir>
#include <QFile>
#include <optional>
#include <string>

#include "app/dbg.h"
#include "info/web_service.h"
#include "ui/launcher.h"
#include "ui/worker.h"
#include "update/package.h"

namespace kelvanor {

namespace {

const QString PACKAGE_FILE = QStringLiteral("update.zip");
constexpr std::size_t CHUNK_LIMIT = 8192;

// A whole decimal number, blanks around it allowed.
std::optional<long long> whole_number(const std::string& text) {
  const QString trimmed = QString::fromStdString(text).trimmed();
  bool ok = false;
  const long long value = trimmed.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

void Launcher::download_update(const std::shared_ptr<WindowLink>& link, HttpRequest request) {
  const auto report_download_failure = [](WindowLink& link, const QString& message) {
    // a stop is the launcher closing, not a failure anyone sees; one line, although the
    // zip reader's words may end in a line break
    if (!link.is_cut()) {
      _dbg("[UPDATE] Update failed: " +
           QString(message).replace('\n', ' ').trimmed().toStdString());
    }
    Launcher::report_download_failure(link, message);
  };
  request.headers = request_headers(read_local_version());
  QFile package(PACKAGE_FILE);
  long long total = 0;
  long long downloaded = 0;

  const HttpResult result = http_get_streamed(
      request,
      [&](const HttpResponse& head) -> std::optional<std::string> {
        if (head.status != 200) return "File not found (HTTP " + std::to_string(head.status) + ")";
        if (auto length = header_value(head.headers, "content-length")) {
          const std::optional<long long> parsed = whole_number(*length);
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
        if (link->is_cut()) return std::string("stopped");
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
        link->post([percent](Launcher& window) { window.set_download_percentage(percent); });
        return std::nullopt;
      },
      CHUNK_LIMIT);
  package.close();
  if (result.error) return report_download_failure(*link, QString::fromStdString(*result.error));

  const PackageListing listing = list_package(PACKAGE_FILE);
  if (listing.error) return report_download_failure(*link, *listing.error);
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
      PACKAGE_FILE, QDir::currentPath(), kept,
      [&](std::size_t done) {
        const int percent = static_cast<int>((done + 1) * 100 / kept.size());
        link->post([percent, name = kept[done].name](Launcher& window) {
          window.update_extract_progress(percent, name);
        });
      },
      &link->cut_flag());
  if (extraction_error) return report_download_failure(*link, *extraction_error);

  if (!package.remove()) {
    return report_download_failure(*link, PACKAGE_FILE + ": " + package.errorString());
  }
  link->post([](Launcher& window) { window.on_update_ready(); });
}

}  // namespace kelvanor
