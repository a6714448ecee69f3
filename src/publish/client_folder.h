// The client folder as the package will hold it: its regular files by the names the
// launcher reads, what the launcher would leave out, and the names Windows cannot hold.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace kelvanor::publish {

struct ClientFile {
  QString name;  // "/"-joined under the client folder, as the package stores it
  QString path;  // on this disk
};

struct ClientListing {
  std::optional<QString> error;  // names the entry at fault
  // in the byte order of the names' UTF-8, so that the same folder always packs the same
  std::vector<ClientFile> files;
  std::vector<QString> left_out;  // what an update never places: the launcher, settings
};

// Walks the folder without following anything: a link, a FIFO, a device or a name that
// is no UTF-8 is refused, as is a name that Windows cannot hold. Empty folders carry no
// file and are not listed.
ClientListing list_client_folder(const QString& folder);

// Why a player's Windows could not hold `name` ("/"-joined) as it is; nothing when it
// can.
std::optional<QString> unholdable_name(const QString& name);

}  // namespace kelvanor::publish
