// The installed client version in "Launcher/version.txt" against the one the launcher
// host publishes in the remote configuration.
#pragma once

#include <QString>
#include <optional>

#include "base/game_folder.h"
#include "base/json.h"
#include "net/http_client.h"
#include "net/published_version.h"

namespace kelvanor {

// The published `client_version`; null when the document has none. Logged, with the
// document's keys.
Json get_remote_client_version(const PublishedVersion& published);

// The installed version: the trimmed UTF-8 text of the version file, or absent when the
// file is missing or cannot be read (logged). Safe from any thread.
std::optional<QString> get_local_client_version(const GameFolder& folder = GameFolder());

// Records the published version as the installed one, whole or not at all.
void set_local_client_version(const Json& version, const GameFolder& folder = GameFolder());

// Whether "FULL CHECK" has work to do: the versions differ or the manifest is unusable.
bool should_show_full_check(const PublishedVersion& published,
                            const GameFolder& folder = GameFolder());

// The headers of every call to the web service, with the installed version.
HeaderTable get_request_headers(const GameFolder& folder = GameFolder());

}  // namespace kelvanor
