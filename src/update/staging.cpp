#include "update/staging.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <vector>

#include "base/dbg.h"
#include "update/file_words.h"
#include "update/unbuffered_file.h"

namespace kelvanor {

namespace {

// Staging folders carry a name and a marker that only the launcher makes; the marker is
// also the lock that a live extraction holds, so that another launcher (another user
// account) never takes it for a leftover.
const QString STAGING_PREFIX = QStringLiteral(".kelvanor-staging-");
const QString STAGING_MARKER = QStringLiteral(".kelvanor-staging.lock");
// the staging folders of the same run on other file systems, one path a line
const QString STAGING_ELSEWHERE = QStringLiteral(".kelvanor-staging.elsewhere");
constexpr qint64 ELSEWHERE_LIMIT = qint64{64} * 1024;
constexpr qint64 COPY_BLOCK = qint64{64} * 1024;

// Removes one stale staging folder of `folder`'s, following `elsewhere` one level.
void remove_stale_staging_at(const QString& folder, const QString& path, bool elsewhere) {
  const std::string shown_path = shown(QDir(folder).relativeFilePath(path)).toStdString();
  const platform::EntryKind kind = kind_of(path);
  if (kind == platform::EntryKind::missing) return;
  if (kind == platform::EntryKind::link) {
    const platform::Status removed = platform::remove_link(utf8(path));
    _dbg("[UPDATE] " +
         (removed ? "Removed the link " + shown_path +
                        ", named like a staging folder, without following it"
                  : "Cannot remove the link " + shown_path + ": " + removed.error.message));
    return;
  }
  const QString marker = path + QLatin1Char('/') + STAGING_MARKER;
  if (kind != platform::EntryKind::directory || kind_of(marker) != platform::EntryKind::regular) {
    _dbg("[UPDATE] Left " + shown_path +
         " alone: named like a staging folder, but the launcher did not make it");
    return;
  }
  platform::LockResult locked = platform::lock_file(utf8(marker));
  if (locked.held_elsewhere) {
    _dbg("[UPDATE] Left " + shown_path + " alone: another launcher is updating through it");
    return;
  }
  if (!locked.lock) {
    _dbg("[UPDATE] Left " + shown_path + " alone: " + locked.status.error.message);
    return;
  }
  if (elsewhere) {
    QFile list(path + QLatin1Char('/') + STAGING_ELSEWHERE);
    if (kind_of(list.fileName()) == platform::EntryKind::regular &&
        list.open(QIODevice::ReadOnly)) {
      const QString base = folder + QLatin1Char('/');
      for (const QString& other :
           QString::fromUtf8(list.read(ELSEWHERE_LIMIT)).split(QLatin1Char('\n'))) {
        // only what this folder holds, by a name only staging has
        if (other.startsWith(base) &&
            !other.split(QLatin1Char('/')).contains(QStringLiteral("..")) &&
            other.section(QLatin1Char('/'), -1).startsWith(STAGING_PREFIX)) {
          remove_stale_staging_at(folder, other, false);
        }
      }
    }
  }
  locked.lock.reset();
  const platform::Status removed = platform::remove_tree(utf8(path));
  _dbg("[UPDATE] " +
       (removed ? "Removed the staging folder " + shown_path + " left by an interrupted update"
                : "Cannot remove the staging folder " + shown_path + ": " + removed.error.message));
}

}  // namespace

void remove_stale_staging(const QString& folder) {
  // absolute, as the extraction records the staging it makes elsewhere
  const QString base = QDir::cleanPath(QDir(folder).absolutePath());
  for (const QString& name : QDir(base).entryList(
           {STAGING_PREFIX + QLatin1Char('*')},
           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    remove_stale_staging_at(base, base + QLatin1Char('/') + name, true);
  }
}

std::variant<std::unique_ptr<Staging>, QString> Staging::make(const QString& folder,
                                                              Staging* record) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    QString letters;
    for (int i = 0; i < 6; ++i) {
      letters += QLatin1Char(
          "abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)]);
    }
    const QString path = folder + QLatin1Char('/') + STAGING_PREFIX + letters;
    if (record) {
      if (auto error = record->note_elsewhere(path)) return *error;
    }
    std::error_code error;
    if (!std::filesystem::create_directory(native_path(path), error)) {
      if (!error) continue;  // taken: another name
      return shown(path) + ": " + system_words(error);
    }
    std::unique_ptr<Staging> staging(new Staging(path));
    platform::LockResult locked =
        platform::lock_file(utf8(path + QLatin1Char('/') + STAGING_MARKER));
    if (!locked.lock) {
      return shown(path) + ": " +
             (locked.held_elsewhere ? QStringLiteral("its lock is held by another program")
                                    : platform_words(locked.status.error));
    }
    staging->lock_ = std::move(locked.lock);
    return staging;
  }
  return shown(folder) + QStringLiteral(": no free name for a staging folder");
}

Staging::~Staging() {
  lock_.reset();
  platform::remove_tree(utf8(path_));
}

std::optional<QString> Staging::note_elsewhere(const QString& other) {
  QFile list(path_ + QLatin1Char('/') + STAGING_ELSEWHERE);
  if (!list.open(QIODevice::WriteOnly | QIODevice::Append) ||
      list.write((other + QLatin1Char('\n')).toUtf8()) < 0 || !list.flush()) {
    return shown(list.fileName()) + ": " + list.errorString();
  }
  return std::nullopt;
}

Copied copy_into(const QString& source, const QString& folder) {
  QFile from(source);
  UnbufferedTemporaryFile to(folder + QStringLiteral("/XXXXXX"));
  if (!from.open(QIODevice::ReadOnly)) return {{}, from.errorString()};
  if (!to.open_unbuffered()) return {{}, to.errorString()};
  std::vector<char> block(static_cast<std::size_t>(COPY_BLOCK));
  for (qint64 got; (got = from.read(block.data(), COPY_BLOCK)) != 0;) {
    if (got < 0) return {{}, from.errorString()};
    for (qint64 written = 0; written < got;) {
      const qint64 n = to.write(block.data() + written, got - written);
      if (n <= 0) return {{}, to.errorString()};
      written += n;
    }
  }
  to.close();
  QFile::setPermissions(to.fileName(), from.permissions());
  to.setAutoRemove(false);
  return {to.fileName(), std::nullopt};
}

}  // namespace kelvanor
