// The manifest: generated after an update, verified before every start.
#include "update/manifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>

#include "base/json.h"
#include "base/parallel.h"
#include "platform/file_system.h"
#include "platform/md5.h"
#include "platform/own_files.h"
#include "update/manifest_state.h"
#include "update/member_paths.h"
#include "update/package.h"

namespace kelvanor {

namespace {

// the read size of the digest: large enough that the system calls cost nothing
constexpr std::size_t HASH_BLOCK = std::size_t{256} * 1024;

// besides the files an update never replaces: the manifest itself and the version file
const char* const NEVER_COVERED_TOO[] = {"update_hashes.json", "version.txt"};

QString extension_of(const QString& relative_path) {
  const QString name = relative_path.mid(
      std::max(relative_path.lastIndexOf('/'), relative_path.lastIndexOf('\\')) + 1);
  const int dot = name.lastIndexOf('.');
  // a name made only of dots before the last one ("..exe", ".exe") has no extension
  if (dot <= 0) return {};
  bool other_before = false;
  for (int i = 0; i < dot; ++i) other_before = other_before || name[i] != '.';
  return other_before ? name.mid(dot).toLower() : QString();
}

// Calls `file` with each regular file's relative path, with the system's separator.
void walk(const QString& root, const QString& relative, const std::function<void(QString)>& file) {
  const QString folder = relative.isEmpty() ? root : root + "/" + relative;
  // judged by the platform, which sees links and junctions that Qt does not; a pipe or a
  // device named like a covered file would be read for ever
  std::vector<platform::FolderEntry> listed;
  if (!platform::list_folder(folder.toUtf8().toStdString(), listed)) return;
  std::vector<std::pair<QString, platform::EntryKind>> entries;
  entries.reserve(listed.size());
  for (const platform::FolderEntry& entry : listed) {
    const QString name = QString::fromStdString(entry.name);
    const QString path = relative.isEmpty() ? name : relative + "/" + name;
    platform::EntryKind kind = entry.kind;
    // a link to a file stands for the file, as in the verification, and a link to nothing
    // for a file that cannot be read
    if (kind == platform::EntryKind::link &&
        (platform::opens_regular_file((root + "/" + path).toUtf8().toStdString()) ||
         !QFileInfo::exists(root + "/" + path))) {
      kind = platform::EntryKind::regular;
    }
    entries.emplace_back(path, kind);
  }
  for (const auto& [path, kind] : entries) {
    if (kind == platform::EntryKind::regular) file(QDir::toNativeSeparators(path));
  }
  for (const auto& [path, kind] : entries) {
    if (kind == platform::EntryKind::directory) walk(root, path, file);
  }
}

}  // namespace

std::optional<QString> outside_game_folder(const QString& path) {
  const QString forward = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QStringList components = forward.split(QLatin1Char('/'));
  const bool drive = forward.size() >= 2 && forward[1] == QLatin1Char(':');
  if (forward.isEmpty() || forward.startsWith(QLatin1Char('/')) || drive ||
      components.contains(QStringLiteral(".."))) {
    return QStringLiteral("Only files inside the game folder are verified.");
  }
  const QString device = device_component(forward);
  if (!device.isEmpty()) {
    return device + QStringLiteral(" is a device name on Windows, not a file.");
  }
  return std::nullopt;
}

bool is_covered_file(const QString& relative_path) {
  const QString lower = relative_path.toLower();
  for (const char* name : PROTECTED_NAMES) {
    if (lower.contains(QLatin1String(name))) return false;
  }
  for (const char* name : NEVER_COVERED_TOO) {
    if (lower.contains(QLatin1String(name))) return false;
  }
  const QString extension = extension_of(relative_path);
  if (extension == ".dll" || extension == ".exe") return true;
  if (extension == ".bmd") {
    return QString(relative_path).replace('\\', '/').startsWith(QLatin1String("Data/Local/"));
  }
  return false;
}

std::vector<QString> walk_files(const QString& root) {
  std::vector<QString> files;
  walk(root, QString(), [&](QString path) { files.push_back(std::move(path)); });
  return files;
}

Digest md5_of_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    return {std::nullopt, file.errorString()};
  platform::Md5 hash;
  std::vector<char> block(HASH_BLOCK);
  for (;;) {
    const qint64 got = file.read(block.data(), static_cast<qint64>(block.size()));
    if (got < 0) return {std::nullopt, file.errorString()};
    if (got == 0) break;
    hash.update(block.data(), static_cast<std::size_t>(got));
  }
  return {QString::fromStdString(hash.hex()), {}};
}

QString calculate_md5(const QString& path) {
  Digest digest = md5_of_file(path);
  if (!digest.hex) throw std::runtime_error(path.toStdString() + ": " + digest.error.toStdString());
  return *digest.hex;
}

namespace {

// One member of the manifest's text, with what goes before it; the digest follows.
void append_name(QByteArray& text, bool first, const QString& path) {
  // escaped by the JSON writer itself, so that the bytes are those of the whole document
  // written at once, without building it
  text += first ? "\r\n  " : ",\r\n  ";
  text += QByteArray::fromStdString(Json(path.toStdString()).dump(-1, ' ', true));
  text += ": ";
}

void append_value(QByteArray& text, const QString& digest) {
  text += QByteArray::fromStdString(Json(digest.toStdString()).dump(-1, ' ', true));
}

// the manifest is written in pieces of about this many bytes
constexpr int MANIFEST_PIECE = 64 * 1024;

}  // namespace

QByteArray manifest_text(const std::vector<std::pair<QString, QString>>& entries) {
  if (entries.empty()) return QByteArrayLiteral("{}");
  QByteArray text("{");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    append_name(text, i == 0, entries[i].first);
    append_value(text, entries[i].second);
  }
  text += "\r\n}";
  return text;
}

void save_update_hashes(const GameFolder& folder, const std::atomic<bool>* stop,
                        const KnownDigests& known) {
  // The walk keeps only the covered paths, one after the other in one block; the digests
  // not known yet are taken on every core, and the text is written piece by piece from the
  // paths, never held whole: a client of many small files would spend more memory on it
  // than on anything else.
  std::string paths;
  // room for the files an update just wrote, which are most often all of them: growing
  // the block holds the old one beside one twice its size
  paths.reserve(known.path_bytes() + known.size());
  std::vector<std::size_t> to_digest;  // where each file to hash starts in `paths`
  walk(folder.absolute_root(), QString(), [&](const QString& path) {
    if (!is_covered_file(path)) return;
    if (!known.contains(path)) to_digest.push_back(paths.size());
    paths += path.toStdString();
    paths += '\0';
  });
  const auto path_at = [&](std::size_t at) { return QString::fromUtf8(paths.c_str() + at); };
  // every digest first: a file that cannot be read leaves the previous manifest as it was
  std::vector<FileDigests::Digest> taken(to_digest.size());
  std::vector<QString> errors(to_digest.size());
  std::vector<char> done(to_digest.size(), 0);
  for_each_index(
      to_digest.size(),
      [&](std::size_t u) {
        const Digest digest = md5_of_file(folder.file(path_at(to_digest[u])));
        const QByteArray bytes = digest.hex ? QByteArray::fromHex(digest.hex->toLatin1()) : "";
        if (bytes.size() == static_cast<int>(taken[u].size())) {
          std::copy_n(bytes.constData(), bytes.size(), taken[u].begin());
          done[u] = 1;
        } else {
          errors[u] = digest.error;
        }
      },
      stop);
  if (stop && *stop) throw std::runtime_error("stopped");
  // the first failure in walk order is the one reported
  for (std::size_t u = 0; u < to_digest.size(); ++u) {
    if (!done[u]) {
      throw std::runtime_error(path_at(to_digest[u]).toStdString() + ": " +
                               errors[u].toStdString());
    }
  }

  QByteArray piece;
  std::size_t at = 0;
  std::size_t next_taken = 0;
  bool ended = false;
  const auto next = [&] {
    piece.clear();
    if (at == 0 && !ended) piece = paths.empty() ? QByteArrayLiteral("{}") : QByteArrayLiteral("{");
    while (at < paths.size() && piece.size() < MANIFEST_PIECE) {
      const QString path = path_at(at);
      // the digest just taken, or else the one the update knew
      const bool was_taken = next_taken < to_digest.size() && to_digest[next_taken] == at;
      const FileDigests::Digest* digest = was_taken ? &taken[next_taken++] : known.find(path);
      append_name(piece, at == 0, path);
      const QByteArray bytes(reinterpret_cast<const char*>(digest->data()),
                             static_cast<int>(digest->size()));
      append_value(piece, QString::fromLatin1(bytes.toHex()));
      at += std::strlen(paths.c_str() + at) + 1;
      if (at == paths.size()) piece += "\r\n}";
    }
    ended = ended || at == paths.size();
    return std::string_view(piece.constData(), static_cast<std::size_t>(piece.size()));
  };
  const platform::Status written =
      platform::replace_file_contents(folder.manifest().toUtf8().toStdString(), next);
  if (!written) {
    throw std::runtime_error(folder.manifest().toStdString() + ": " + written.error.message);
  }
}

namespace {

ManifestVerdict refuse(const char* title, const QString& text) {
  return ManifestVerdict{false, QString::fromLatin1(title), text};
}

// The finding for one entry of the manifest, or nothing when the file is as recorded.
std::optional<FailedFile> check_entry(const GameFolder& folder, const QString& path,
                                      const std::optional<std::string>& recorded) {
  auto unverifiable = [&](const QString& reason) {
    return FailedFile{path, false,
                      refuse("Integrity Error", "Cannot read file:\n" + path + "\n\n" + reason)};
  };
  // "/dev/zero" or a pipe would be hashed for ever
  if (auto reason = outside_game_folder(path)) return unverifiable(*reason);
  const QString file = folder.file(path);
  const std::string native = file.toUtf8().toStdString();
  // a device behind a link has no attributes for Qt to see, yet it is there
  if (!QFileInfo::exists(file) && platform::entry_kind(native) != platform::EntryKind::other) {
    return FailedFile{path, true, refuse("Integrity Error", "Missing file:\n" + path)};
  }
  if (!platform::opens_regular_file(native)) {
    return unverifiable(QStringLiteral("It is not a regular file."));
  }
  const Digest digest = md5_of_file(file);
  if (!digest.hex) return unverifiable(digest.error);
  // upper-case digits or a value that is not text never match
  if (!recorded || QString::fromStdString(*recorded) != *digest.hex) {
    return FailedFile{path, true, refuse("Integrity Error", "File modified:\n" + path)};
  }
  return std::nullopt;
}

}  // namespace

ManifestVerdict verify_update_hashes(const GameFolder& folder) {
  const ManifestReading manifest = read_manifest(folder.manifest());
  switch (manifest.state) {
    case ManifestState::missing:
      return refuse("Error", "update_hashes.json not found!");
    case ManifestState::unreadable:
      return refuse("Error", "Failed to read update_hashes.json:\n" + manifest.error +
                                 "\n\nPlease run FULL CHECK to regenerate the file.");
    case ManifestState::empty:
      return refuse("Error", "update_hashes.json is empty! Please run FULL CHECK first.");
    case ManifestState::unparsable:
    case ManifestState::not_an_object:
      return refuse("Error", "update_hashes.json is corrupted!\n\nError: " + manifest.error +
                                 "\n\nPlease run FULL CHECK to regenerate the file.");
    case ManifestState::well_formed:
      break;
  }
  // every entry is checked on its own, on all cores; the first finding in the manifest's
  // order is the one shown, so entries after a finding need no look
  const std::vector<ManifestEntry>& entries = manifest.entries;
  std::vector<std::optional<FailedFile>> findings(entries.size());
  std::atomic<std::size_t> first_finding{entries.size()};
  for_each_index(entries.size(), [&](std::size_t i) {
    if (i > first_finding) return;
    findings[i] = check_entry(folder, QString::fromStdString(entries[i].path), entries[i].digest);
    if (!findings[i]) return;
    std::size_t seen = first_finding;
    while (i < seen && !first_finding.compare_exchange_weak(seen, i)) {
    }
  });
  if (first_finding < entries.size()) return findings[first_finding]->box;
  return {};
}

std::vector<FailedFile> failed_files(const GameFolder& folder, const ManifestReading& manifest,
                                     const std::atomic<bool>* stop) {
  const std::vector<ManifestEntry>& entries = manifest.entries;
  std::vector<std::optional<FailedFile>> findings(entries.size());
  for_each_index(
      entries.size(),
      [&](std::size_t i) {
        findings[i] =
            check_entry(folder, QString::fromStdString(entries[i].path), entries[i].digest);
      },
      stop);
  std::vector<FailedFile> failed;
  for (auto& finding : findings) {
    if (finding) failed.push_back(std::move(*finding));
  }
  return failed;
}

}  // namespace kelvanor
