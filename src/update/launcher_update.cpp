#include "update/launcher_update.h"

#include <QFile>
#include <QUrl>

#include "base/dbg.h"
#include "platform/sha256.h"
#include "update/file_words.h"
#include "update/package_download.h"
#include "update/publication.h"

namespace kelvanor {

namespace {

void say(const QString& words) {
  _dbg("[UPDATE] " + QString(words).replace('\n', ' ').toStdString());
}

LauncherUpdateCheck skipped(const QString& why) {
  say("Launcher update skipped: " + why);
  return {};
}

LauncherUpdateCheck failed(const QString& why) {
  say("Launcher update failed: " + why + "; the running launcher stays");
  LauncherUpdateCheck check;
  check.outcome = LauncherUpdateCheck::Outcome::failed;
  check.words = why;
  return check;
}

// The file's size and SHA-256, read as it lies; never through a link, which could name
// any file of the machine.
struct Digest {
  qint64 size = 0;
  QString sha256;
  std::optional<QString> error;
};

Digest digest_of(const QString& path) {
  if (kind_of(path) != platform::EntryKind::regular) return {0, {}, shown(path) + ": not a file"};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {0, {}, shown(path) + ": " + file.errorString()};
  platform::Sha256 sha;
  Digest digest;
  QByteArray piece;
  while (!(piece = file.read(qint64{1} << 20)).isEmpty()) {
    sha.update(piece.constData(), static_cast<std::size_t>(piece.size()));
    digest.size += piece.size();
  }
  if (file.error() != QFileDevice::NoError) return {0, {}, shown(path) + ": " + file.errorString()};
  digest.sha256 = QString::fromStdString(sha.hex());
  return digest;
}

// Whether the file is the program the index names; why not otherwise.
std::optional<QString> differs(const QString& path, const IndexedFile& program) {
  const Digest digest = digest_of(path);
  if (digest.error) return digest.error;
  if (digest.size != program.size) {
    return shown(path) + " holds " + QString::number(digest.size) + " bytes, the index says " +
           QString::number(program.size);
  }
  if (digest.sha256 != program.sha256) {
    return shown(path) + ": its SHA-256 is " + digest.sha256 + ", the index says " + program.sha256;
  }
  return std::nullopt;
}

// What the launcher itself left beside the program, gone; a folder or a device under
// those names stays, and is refused by the next download.
void remove_fresh(const QString& program) {
  for (const QString& path : {fresh_program_path(program), fresh_program_state_path(program)}) {
    if (const platform::Status removed = platform::remove_file(utf8(path)); !removed) {
      say(shown(path) + " cannot be removed: " + platform_words(removed.error));
    }
  }
}

// A download broken off that the next start can take up: its state is there and the file
// is shorter than the program.
bool resumable(const QString& program, qint64 size) {
  const QString fresh = fresh_program_path(program);
  return kind_of(fresh_program_state_path(program)) == platform::EntryKind::regular &&
         kind_of(fresh) == platform::EntryKind::regular && QFile(fresh).size() < size;
}

}  // namespace

QString fresh_program_path(const QString& program) { return program + ".new"; }
QString fresh_program_state_path(const QString& program) { return program + ".new.state"; }

LauncherUpdateCheck prepare_launcher_update(const LauncherUpdateSetup& setup,
                                            const std::atomic<bool>* stop) {
  // an unsigned index could be anyone's, and this would run what it names
  if (setup.key.isEmpty()) return {};
  const Publication publication =
      fetch_publication(setup.folder, setup.package_request, setup.key, setup.now);
  if (publication.state == Publication::State::refused) return skipped(publication.refusal);
  if (publication.state != Publication::State::usable || !publication.is_signed) {
    return skipped(QStringLiteral("the update index is not signed"));
  }
  const PackageIndex& index = *publication.index;
  if (!index.launcher) return skipped(QStringLiteral("the update index offers no launcher"));
  const LauncherRelease& release = *index.launcher;
  // the serial, not the version, orders publications: an older version comes back only
  // through a newer index
  if (release.version == setup.running_version) {
    say("Launcher " + setup.running_version + " is the published one");
    return {};
  }

  const QString fresh = fresh_program_path(setup.program);
  LauncherUpdateCheck ready;
  ready.outcome = LauncherUpdateCheck::Outcome::ready;
  ready.version = release.version;
  ready.serial = index.serial;
  ready.size = release.program.size;
  ready.sha256 = release.program.sha256;
  if (!differs(fresh, release.program)) {
    say("Launcher " + release.version + " was downloaded before");
    return ready;
  }
  say("Launcher " + release.version + " is published (running " + setup.running_version +
      "); downloading " + release.program.name);
  HttpRequest request = setup.package_request;
  request.url = release.program.name.toStdString();
  const std::optional<QString> error = download_file(
      {fresh, fresh_program_state_path(setup.program), release.program.size}, request, stop, {});
  if (error) {
    if (!resumable(setup.program, release.program.size)) remove_fresh(setup.program);
    return failed(*error);
  }
  if (const std::optional<QString> wrong = differs(fresh, release.program)) {
    remove_fresh(setup.program);
    return failed(*wrong);
  }
  if (const platform::Status removed =
          platform::remove_file(utf8(fresh_program_state_path(setup.program)));
      !removed) {
    say(shown(fresh_program_state_path(setup.program)) +
        " cannot be removed: " + platform_words(removed.error));
  }
  say("Launcher " + release.version + " downloaded and checked: " + shown(fresh));
  return ready;
}

void LauncherUpdateJob::run() {
  check_ = prepare_launcher_update(setup_, &stop_flag());
  if (!stopped()) finish();
}

}  // namespace kelvanor
