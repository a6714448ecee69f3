// The hash manifest: which files of the installation are covered, their digests, and
// the file "update_hashes.json" that records them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "base/game_folder.h"
#include "update/package.h"

namespace kelvanor {

// Covered: ".dll" and ".exe" anywhere, ".bmd" under "Data/Local/"; never a path that
// names a settings, manifest, version or launcher file.
bool is_covered_file(const QString& relative_path);

// The installation's files below `root` in walk order: for each folder its files in
// listing order, then each subfolder with everything below it. Regular files only (a link
// to one counts as one); links to folders are
// not entered; a folder that cannot be listed is passed over. Paths are relative,
// with the system's separator.
std::vector<QString> walk_files(const QString& root);

// Why a manifest entry names nothing that verification may read: an empty, absolute or
// drive path, a ".." component, or a Windows device name. Nothing for a relative path
// inside the game folder.
std::optional<QString> outside_game_folder(const QString& path);

struct Digest {
  std::optional<QString> hex;  // 32 lower-case hexadecimal digits
  QString error;
};

// MD5 of the whole file, read in blocks so that memory does not grow with its size.
Digest md5_of_file(const QString& path);

// The digest, or throws with the path and the failure's words.
QString calculate_md5(const QString& path);

// Writes the manifest of the game folder whole; throws with
// the failure's words. A file that cannot be read leaves the previous manifest as it was;
// `stop`, when set, ends it before the file is written.
// `known` holds digests already taken of files as they are now (the update's members, as
// they were written), by the path the walk gives, as their 16 bytes.
using KnownDigests = FileDigests;
void save_update_hashes(const GameFolder& folder = GameFolder(),
                        const std::atomic<bool>* stop = nullptr, const KnownDigests& known = {});

// The manifest file's bytes for these entries, in their order.
QByteArray manifest_text(const std::vector<std::pair<QString, QString>>& entries);

// Whether the game may start: every listed file is there with its digest. Otherwise the
// box the player sees, for the first finding in the manifest's order.
struct ManifestVerdict {
  bool ok = true;
  QString title;
  QString text;
};
ManifestVerdict verify_update_hashes(const GameFolder& folder);

struct ManifestReading;

// A listed file that fails the verification.
struct FailedFile {
  QString path;  // as the manifest lists it
  // missing, or with another digest: the package's copy may replace it; a file that
  // cannot be read (a folder, a device, a path outside the game folder) may not
  bool repairable = false;
  ManifestVerdict box;  // what the verification before a start shows for it
};

// Every listed file of a well-formed manifest that fails, in the manifest's order,
// checked on all cores.
std::vector<FailedFile> failed_files(const GameFolder& folder, const ManifestReading& manifest,
                                     const std::atomic<bool>* stop = nullptr);

}  // namespace kelvanor
