#include "update/repair_job.h"

#include <QSet>
#include <exception>

#include "update/manifest_state.h"
#include "update/repair.h"
#include "update/version_tracking.h"

namespace kelvanor {

void RepairJob::run() {
  using Outcome = Report::Outcome;
  const ManifestReading manifest = read_manifest(folder_.manifest());
  if (manifest.state != ManifestState::well_formed) {
    // it changed since the check read it: the verification's box says how
    report_.outcome = Outcome::refused;
    report_.box = verify_update_hashes(folder_);
    if (!stopped()) finish();
    return;
  }
  report_.failed = failed_files(folder_, manifest, &stop_flag());
  if (stopped()) return;
  if (report_.failed.empty()) return finish();
  for (const FailedFile& file : report_.failed) {
    if (!file.repairable) {
      report_.outcome = Outcome::refused;
      report_.box = file.box;
      return finish();
    }
  }
  emit repairing();
  std::vector<QString> failing;
  QSet<QString> failing_set;
  for (const FailedFile& file : report_.failed) {
    failing.push_back(file.path);
    failing_set.insert(file.path);
  }
  HttpRequest request = package_;
  request.headers = get_request_headers(folder_);
  RepairResult repair = repair_files(folder_, request, failing, &stop_flag(),
                                     [this](int percent) { emit progress(percent); });
  if (stopped()) return;
  if (repair.error) return fail(*repair.error);
  report_.repaired = std::move(repair.repaired);
  if (repair.unrepairable) {
    report_.outcome = Outcome::unrepairable;
    report_.file = *repair.unrepairable;
    return finish();
  }
  // the files that passed were just read, and the mended ones hashed as they were written
  KnownDigests known = std::move(repair.written);
  for (const ManifestEntry& entry : manifest.entries) {
    const QString path = QString::fromStdString(entry.path);
    if (failing_set.contains(path) || !entry.digest || known.contains(path)) continue;
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(*entry.digest));
    std::array<unsigned char, 16> digest{};
    if (bytes.size() != 16) continue;
    std::copy_n(bytes.constData(), 16, digest.begin());
    known.insert(path, digest);
  }
  try {
    save_update_hashes(folder_, &stop_flag(), known);
  } catch (const std::exception& error) {
    if (!stopped()) fail(QString::fromStdString(error.what()));
    return;
  }
  report_.outcome = Outcome::repaired;
  if (!stopped()) finish();
}

}  // namespace kelvanor
