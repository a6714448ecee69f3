#include "update/index_delta.h"

#include <QFile>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "platform/sha256.h"
#include "update/file_words.h"
#include "update/unpack_member.h"

namespace kelvanor {

namespace {

constexpr qint64 HASH_BLOCK = qint64{1} << 20;

struct Found {
  bool plain = false;  // a regular file, reached through folders alone
  qint64 size = 0;
  QString sha256;
};

// The file at `relative` under `root`, read only when neither it nor a folder on its way
// is a link: an elevated launcher reads nothing that a player's account points it at.
Found found_file(const QString& root, const QString& relative) {
  const QStringList parts = relative.split(QLatin1Char('/'));
  QString path = root;
  for (int i = 0; i < parts.size(); ++i) {
    path += QLatin1Char('/') + parts[i];
    const platform::EntryKind wanted =
        i + 1 == parts.size() ? platform::EntryKind::regular : platform::EntryKind::directory;
    if (kind_of(path) != wanted) return {};
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
  platform::Sha256 hash;
  std::vector<char> block(static_cast<std::size_t>(HASH_BLOCK));
  qint64 size = 0;
  for (qint64 got; (got = file.read(block.data(), HASH_BLOCK)) != 0; size += got) {
    if (got < 0) return {};
    hash.update(block.data(), static_cast<std::size_t>(got));
  }
  return {true, size, QString::fromStdString(hash.hex())};
}

// A kept file member, with its path's group: the members whose paths differ in letter case
// alone, which are one file on Windows.
struct Kept {
  std::size_t record;
  QString path;
  const IndexedFile* file;
  int group;
};

// The missing folders and the members of the changed groups, in archive order.
MemberChoice chosen_members(const std::vector<std::size_t>& folders, const std::vector<Kept>& kept,
                            const std::vector<bool>& changed) {
  std::vector<std::pair<std::size_t, ExpectedContent>> chosen;
  chosen.reserve(folders.size() + kept.size());
  for (const std::size_t record : folders) chosen.push_back({record, {}});
  for (const Kept& member : kept) {
    if (changed[static_cast<std::size_t>(member.group)]) {
      chosen.push_back({member.record, {member.file->size, member.file->sha256}});
    }
  }
  std::sort(chosen.begin(), chosen.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  MemberChoice choice;
  choice.records.reserve(chosen.size());
  choice.expected.reserve(chosen.size());
  for (auto& [record, expected] : chosen) {
    choice.records.push_back(record);
    choice.expected.push_back(std::move(expected));
  }
  return choice;
}

}  // namespace

MemberChoice changed_members(const GameFolder& folder, const PackageIndex& index,
                             const PackageListing& listing, const std::atomic<bool>* stop) {
  MemberChoice choice;
  if (auto disagreement = check_index_agrees(index, listing)) {
    choice.error = disagreement;
    return choice;
  }
  QHash<QString, const IndexedFile*> indexed;
  for (const IndexedFile& file : index.files) indexed.insert(file.name, &file);

  std::vector<Kept> kept;
  QHash<QString, int> groups;
  // a folder the package makes is made again where it is missing
  std::vector<std::size_t> folders;
  for (const PackageMember member : listing.members) {
    const QString path = clean_member_path(member.name);
    if (member.directory) {
      if (!path.isEmpty() && kind_of(folder.absolute_root() + QLatin1Char('/') + path) !=
                                 platform::EntryKind::directory) {
        folders.push_back(static_cast<std::size_t>(member.index));
      }
      continue;
    }
    if (is_skipped_member(member)) continue;
    const IndexedFile* const file = indexed.value(member.name);
    if (!file) {
      choice.error =
          "The update index does not match the package: " + member.name + " is not in the index";
      return choice;
    }
    const int group = static_cast<int>(groups.size());
    const int found = groups.value(path.toLower(), group);
    if (found == group) groups.insert(path.toLower(), group);
    kept.push_back({static_cast<std::size_t>(member.index), path, file, found});
  }

  std::vector<Found> found(kept.size());
  for_each_index(
      kept.size(),
      [&](std::size_t k) {
        // a name that leaves no path fails in the extraction, with the words a whole
        // update has for it
        if (!kept[k].path.isEmpty()) found[k] = found_file(folder.absolute_root(), kept[k].path);
      },
      stop);
  if (stopped(stop)) {
    choice.error = STOPPED;
    return choice;
  }
  // a group with one member that differs is fetched whole: in archive order its last
  // member is what is left, as after a whole update
  std::vector<bool> changed(static_cast<std::size_t>(groups.size()), false);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Found& now = found[k];
    const IndexedFile& file = *kept[k].file;
    if (!now.plain || now.size != file.size || now.sha256 != file.sha256) {
      changed[static_cast<std::size_t>(kept[k].group)] = true;
    }
  }
  return chosen_members(folders, kept, changed);
}

}  // namespace kelvanor
