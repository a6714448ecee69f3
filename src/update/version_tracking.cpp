// The installed client version in "Launcher/version.txt" against the published one.
#include "update/version_tracking.h"

#include "base/atomic_file.h"
#include "base/dbg.h"
#include "base/text.h"
#include "net/web_service.h"
#include "update/client_version.h"
#include "update/manifest_state.h"

namespace kelvanor {

namespace {

// room for a version and any white space around it; a bigger file is not read at all
const qint64 MAX_VERSION_FILE_BYTES = qint64{64} * 1024;

std::string keys_of(const std::vector<std::string>& keys) {
  std::string text = "[";
  for (const std::string& key : keys) {
    if (&key != &keys.front()) text += ", ";
    text += "'" + key + "'";
  }
  return text + "]";
}

// A string is measured before it is converted, as it may be megabytes long.
bool too_long_for_a_version(const Json& value) {
  if (!value.is_string()) return remote_version_text(value).size() > MAX_VERSION_LENGTH;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() <= static_cast<std::size_t>(MAX_VERSION_LENGTH)) return false;
  // UTF-8 spends at most three bytes on one UTF-16 unit
  if (text.size() > 3 * static_cast<std::size_t>(MAX_VERSION_LENGTH)) return true;
  return QString::fromStdString(text).size() > MAX_VERSION_LENGTH;
}

std::string text_of(const std::optional<QString>& local) {
  return local ? local->toStdString() : "(none)";
}

}  // namespace

Json get_remote_client_version(const PublishedVersion& published) {
  _dbg("[VERSION] Remote config keys: " + keys_of(published.document_keys));
  if (!published.value) {
    _dbg("[VERSION] Remote version: " + remote_version_text(Json()).toStdString());
    return Json();
  }
  if (too_long_for_a_version(*published.value)) {
    _dbg("[VERSION] Remote version: (ignored: longer than " + std::to_string(MAX_VERSION_LENGTH) +
         " characters)");
    return Json();
  }
  Json version = *published.value;
  _dbg("[VERSION] Remote version: " + remote_version_text(version).toStdString());
  return version;
}

std::optional<QString> get_local_client_version(const GameFolder& folder) {
  const TextReading read = read_text_file(folder.version_file(), MAX_VERSION_FILE_BYTES);
  if (read.missing) return std::nullopt;
  if (!read.ok) {
    _dbg("[VERSION] Failed to read local version: " + read.error.toStdString());
    return std::nullopt;
  }
  QString version = read.text.trimmed();
  if (version.size() > MAX_VERSION_LENGTH) {
    _dbg("[VERSION] Failed to read local version: the version is " +
         std::to_string(version.size()) + " characters long, more than " +
         std::to_string(MAX_VERSION_LENGTH));
    return std::nullopt;
  }
  return version;
}

void set_local_client_version(const Json& version, const GameFolder& folder) {
  if (auto error =
          write_file_atomically(folder.version_file(), remote_version_text(version).toUtf8())) {
    _dbg("[VERSION] Failed to write local version: " + error->toStdString());
  }
}

bool should_show_full_check(const PublishedVersion& published, const GameFolder& folder) {
  const Json remote = get_remote_client_version(published);
  const std::optional<QString> local = get_local_client_version(folder);
  _dbg("[VERSION] Remote: " + remote_version_text(remote).toStdString() +
       ", Local: " + text_of(local));
  if (is_empty_remote_version(remote) || !versions_equal(remote, local)) return true;
  const ManifestReading manifest = read_manifest(folder.manifest());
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

HeaderTable get_request_headers(const GameFolder& folder) {
  std::optional<QString> version = get_local_client_version(folder);
  // a line break would end the header and start one of the file's choosing
  if (version && !version->isEmpty()) {
    if (const std::optional<QString> problem = version_text_problem(*version)) {
      _dbg("[VERSION] The request carries version 1.0.0: the installed version cannot be sent, " +
           problem->toStdString());
      version.reset();
    }
  }
  return request_headers(version);
}

}  // namespace kelvanor
