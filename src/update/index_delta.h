// What an update with the publisher's index fetches: only the kept members whose file in
// the game folder is missing or is not the one the index vouches for.
#pragma once

#include <atomic>

#include "base/game_folder.h"
#include "update/package_index.h"
#include "update/repair.h"

namespace kelvanor {

// The package's kept file members whose target is missing or differs from the index in
// size or SHA-256, each with the index's size and SHA-256 as what it must turn out as;
// an error when the listing disagrees with the index. A target that is not a plain file
// reached through plain folders (a link on the way, a folder, a device) is never read and
// counts as differing: the extraction then deals with it as a whole update does. The
// folder's files are hashed on all cores.
MemberChoice changed_members(const GameFolder& folder, const PackageIndex& index,
                             const PackageListing& listing, const std::atomic<bool>* stop);

}  // namespace kelvanor
