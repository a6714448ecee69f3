// Mending installed files from the published package: only the members that bring the
// failing files are fetched, by byte ranges, and unpacked by the update's own extraction.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "base/game_folder.h"
#include "net/http_client.h"
#include "update/package.h"

namespace kelvanor {

struct RepairResult {
  // a failing file that no kept member of the package brings: nothing was changed
  std::optional<QString> unrepairable;
  std::optional<QString> error;   // the failure's words
  std::vector<QString> repaired;  // the members written, as the archive names them
  FileDigests written;            // the MD5 of each file as written
  long long bytes_fetched = 0;    // of the package, over every request
};

// The members an update or a repair fetches, chosen from the package's whole listing: their
// central-directory positions in archive order, with what each must turn out as when that
// is known (`expected` empty, or one for each).
struct MemberChoice {
  std::vector<std::size_t> records;
  std::vector<ExpectedContent> expected;
  std::optional<QString> unbrought;  // a wanted file that no kept member brings
  std::optional<QString> error;      // the package may not be used: the words why
};
using MemberChooser = std::function<MemberChoice(const PackageListing& listing)>;

struct MemberFetch {
  MemberChooser choose;
  // the whole package's SHA-256, which a whole download must match before it is unpacked
  std::optional<QString> package_sha256;
  // the share of the bytes to fetch that has arrived
  std::function<void(int percent)> progress;
  // the k-th of `count` chosen members is placed (directories too), with its name
  std::function<void(std::size_t k, std::size_t count, const QString& name)> placed;
};

// Fetches the members `fetch` chooses from the package that `package` asks for and unpacks
// them over the folder with every rule of the update's extraction. The package's end and
// those members are read with range requests; a server that does not honour them gets the
// whole package downloaded to the folder's "update.zip", which is deleted afterwards. A
// package that changes between two requests is read again once from its start.
RepairResult fetch_members(const GameFolder& folder, const HttpRequest& package,
                           const MemberFetch& fetch, const std::atomic<bool>* stop);

// Replaces the files at `failing` (paths relative to the folder, as the manifest lists
// them) with the members of the package at `package` whose cleaned paths they are. The
// package's end and those members are read with range requests; a server that does not
// honour them gets the whole package downloaded to the folder's "update.zip", which is
// deleted afterwards. A package that changes between two requests is read again once from
// its start. `progress` receives the share of the bytes to fetch that has arrived.
RepairResult repair_files(const GameFolder& folder, const HttpRequest& package,
                          const std::vector<QString>& failing, const std::atomic<bool>* stop,
                          const std::function<void(int percent)>& progress = {});

}  // namespace kelvanor
