// The installed client version in "Launcher/version.txt" against the published one.
#include "update/version_tracking.h"

#include <QFileInfo>

#include "base/atomic_file.h"
#include "base/dbg.h"
#include "base/text.h"
#include "net/web_service.h"
#include "update/client_version.h"
#include "update/manifest_state.h"

namespace kelvanor {

namespace {

const QString VERSION_FILE = QStringLiteral("Launcher/version.txt");

std::string keys_of(const Json& document) {
  std::string text = "[";
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (it != document.begin()) text += ", ";
    text += "'" + it.key() + "'";
  }
  return text + "]";
}

std::string text_of(const std::optional<QString>& local) {
  return local ? local->toStdString() : "(none)";
}

}  // namespace

Json get_remote_client_version(const Json& remote_config) {
  _dbg("[VERSION] Remote config keys: " + keys_of(remote_config));
  auto it = remote_config.find("client_version");
  const Json version = it == remote_config.end() ? Json() : *it;
  _dbg("[VERSION] Remote version: " + remote_version_text(version).toStdString());
  return version;
}

std::optional<QString> get_local_client_version() {
  if (!QFileInfo::exists(VERSION_FILE)) return std::nullopt;
  const TextReading read = read_text_file(VERSION_FILE);
  if (!read.ok) {
    _dbg("[VERSION] Failed to read local version: " + read.error.toStdString());
    return std::nullopt;
  }
  return read.text.trimmed();
}

void set_local_client_version(const Json& version) {
  if (auto error = write_file_atomically(VERSION_FILE, remote_version_text(version).toUtf8())) {
    _dbg("[VERSION] Failed to write local version: " + error->toStdString());
  }
}

bool should_show_full_check(const Json& remote_config) {
  const Json remote = get_remote_client_version(remote_config);
  const std::optional<QString> local = get_local_client_version();
  _dbg("[VERSION] Remote: " + remote_version_text(remote).toStdString() + ", Local: " + text_of(local));
  if (is_empty_remote_version(remote) || !versions_equal(remote, local)) return true;
  const ManifestReading manifest = read_manifest();
  switch (manifest.state) {
    case ManifestState::missing:
      _dbg("[VERSION] update_hashes.json not found - forcing FULL CHECK");
      return true;
    case ManifestState::empty:
      _dbg("[VERSION] update_hashes.json is empty - forcing FULL CHECK");
      return true;
    case ManifestState::unreadable:
    case ManifestState::unparsable:
    case ManifestState::not_an_object:
      _dbg("[VERSION] update_hashes.json is corrupted - forcing FULL CHECK: " +
           manifest.error.toStdString());
      return true;
    case ManifestState::well_formed:
      return false;
  }
  return true;
}

HeaderTable get_request_headers() { return request_headers(get_local_client_version()); }

}  // namespace kelvanor
