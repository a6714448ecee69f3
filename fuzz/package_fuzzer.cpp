// Whole archives: the listing and the extraction as the download worker runs them, in a
// scratch game folder. A crash, a file outside the folder, a protected file replaced,
// memory past libFuzzer's limits or output past the bound below is a finding.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <cstdlib>
#include <sys/resource.h>

#include "fuzz_support.h"
#include "update/package.h"

using namespace kelvanor;

namespace {

const QByteArray MARKER = "kept as it was";

qint64 output_bound() {
  const QByteArray megabytes = qgetenv("KELVANOR_FUZZ_OUTPUT_MB");
  return (megabytes.isEmpty() ? 128 : megabytes.toLongLong()) * 1024 * 1024;
}

qint64 folder_size(const QString& folder) {
  qint64 total = 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    total += it.fileInfo().size();
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::scratch_folder();
  // one file past the bound stops the run with SIGXFSZ, which libFuzzer reports
  const rlimit limit{static_cast<rlim_t>(output_bound()), static_cast<rlim_t>(output_bound())};
  setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::empty_scratch_folder();
  const QString root = fuzz::scratch_folder();
  const QString game = root + "/game";
  QDir().mkpath(game);
  fuzz::write_file(game + "/Launcher.exe", MARKER);
  fuzz::write_file(game + "/Launcher/config.json", MARKER);
  const QString package = root + "/update.zip";
  fuzz::write_file(package, fuzz::bytes_of(data, size));

  const PackageListing listing = list_package(package);
  if (listing.error) return 0;
  std::vector<PackageMember> kept;
  for (const PackageMember& member : listing.members) {
    if (!is_skipped_member(member)) kept.push_back(member);
  }
  const qint64 bound = output_bound();
  extract_package(package, game, kept, [&](std::size_t done) {
    const qint64 written = folder_size(game);
    if (written > bound) {
      fuzz::finding(std::to_string(size) + " bytes of package wrote " + std::to_string(written) +
                    " bytes by member " + std::to_string(done + 1));
    }
  });

  // nothing beside the game folder and the package
  const QStringList beside =
      QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  if (beside != QStringList({"game", "update.zip"})) {
    fuzz::finding("written beside the game folder: " + beside.join(", ").toStdString());
  }
  if (fuzz::read_file(game + "/Launcher.exe") != MARKER ||
      fuzz::read_file(game + "/Launcher/config.json") != MARKER) {
    fuzz::finding("a protected file was replaced");
  }
  // on Windows every letter case names the same file
  QDirIterator it(game, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = QDir(game).relativeFilePath(it.next());
    const QString last = it.fileName().toLower();
    if ((last == "launcher.exe" || last == "config.json") && path != "Launcher.exe" &&
        path != "Launcher/config.json") {
      fuzz::finding("a protected name was extracted: " + path.toStdString());
    }
  }
  return 0;
}
