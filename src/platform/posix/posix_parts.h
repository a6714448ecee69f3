// The pieces of the Linux backend that posix_platform.cpp puts together.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelvanor::platform::posix {

// posix_spawn of `program` with argv {command_line}, the environment inherited, in `folder`.
StartedProcess spawn_in_folder(const std::string& program, const std::string& command_line,
                               const std::string& folder);
// Runs a program found on PATH, with no shell, and waits for it; its exit status is not examined.
Status run_from_path_and_wait(const std::vector<std::string>& arguments);
// Every process under /proc with its parent.
ProcessSnapshot read_process_table();

// HKEY_CURRENT_USER as one JSON file of the user's:
//   $XDG_CONFIG_HOME/kelvanor/registry.json, else $HOME/.config/kelvanor/registry.json
// read at every call, so that another process (the demo's reg tool, the game client)
// sees what this one wrote. The file holds one member per key, its full path as first
// written, and in it one member per value:
//   {"Software\\Farrowind\\Drakmar\\Config": {"ID": {"type": "REG_SZ", "data": "player1"}}}
// Key paths and value names compare as Windows compares them, without regard to ASCII
// case. A key exists when it has a member or is the parent of one. Only REG_SZ and
// REG_EXPAND_SZ values read as strings; any other "type" reads as a value that is not.
// Errors are errno values with the system's words: ENOENT, which is NOT_FOUND_ERROR,
// for a missing key or value; EACCES for a value set through a key opened for reading
// or read through one opened for writing, as Windows refuses both; EBADF for a handle
// this store never gave or has closed; EINVAL for a file that is not such a store.
class FileRegistry {
 public:
  KeyResult open(const std::string& path, RegistryAccess access);
  KeyResult create(const std::string& path);
  Status set_string(RegistryKey key, const std::string& name, const std::string& value);
  ValueResult query(RegistryKey key, const std::string& name);
  Status close(RegistryKey key);

 private:
  struct OpenKey {
    std::string path;
    RegistryAccess access;
  };
  KeyResult add_handle(std::string path, RegistryAccess access);
  // null when the handle is unknown
  const OpenKey* find_handle(RegistryKey key) const;

  std::mutex mutex_;
  std::map<RegistryKey, OpenKey> handles_;
  RegistryKey next_handle_ = 1;
};

}  // namespace kelvanor::platform::posix
