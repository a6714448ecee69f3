// The current user's registry on Linux: a small JSON file store (see posix_parts.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/json_reader.h"
#include "platform/posix/errno_status.h"
#include "platform/posix/posix_parts.h"

namespace kelvanor::platform::posix {

static_assert(ENOENT == NOT_FOUND_ERROR, "errno and Windows agree on the number for 'not found'");

namespace {

using Json = nlohmann::ordered_json;

std::string fold(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Read at every call: a test, or the user, may point XDG_CONFIG_HOME elsewhere at any time.
std::string store_folder() {
  // the XDG rule: a relative path is to be ignored
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    return std::string(config) + "/kelvanor";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.config/kelvanor";
  }
  return {};
}

Status no_store() {
  return Status::failure(EINVAL,
                         "neither XDG_CONFIG_HOME nor HOME names a folder for the registry file");
}

Status make_folders(const std::string& folder) {
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno_status(errno);
    if (slash == std::string::npos) return Status::success();
  }
}

// Writers in other processes take turns; readers need no lock, as a write replaces the
// file whole.
class WriteLock {
 public:
  explicit WriteLock(const std::string& folder) {
    fd_ = open((folder + "/registry.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      status_ = errno_status(errno);
      return;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        status_ = errno_status(errno);
        return;
      }
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) close(fd_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  const Status& status() const { return status_; }

 private:
  int fd_ = -1;
  Status status_;
};

Status load(const std::string& file, Json& store) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return errno_status(errno);
    store = Json::object();  // nothing written yet
    return Status::success();
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      close(fd);
      return errno_status(error);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  JsonReading reading = read_json(text);
  store = reading.document ? std::move(*reading.document) : Json();
  bool valid = store.is_object();
  for (const auto& member : store.items()) valid = valid && member.value().is_object();
  if (!valid) return Status::failure(EINVAL, file + " is not a registry file of this program");
  return Status::success();
}

Status save(const std::string& folder, const std::string& file, const Json& store) {
  const std::string text = store.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  std::string temporary = folder + "/registry.json.XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return errno_status(errno);
  const char* data = text.data();
  std::size_t left = text.size();
  int error = 0;
  while (left > 0 && error == 0) {
    const ssize_t written = write(fd, data, left);
    if (written < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    return errno_status(error);
  }
  return Status::success();
}

// The member whose name folds to the same text, or end.
Json::iterator find_member(Json& object, const std::string& name) {
  const std::string wanted = fold(name);
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (fold(it.key()) == wanted) return it;
  }
  return object.end();
}

bool key_exists(Json& store, const std::string& path) {
  if (path.empty() || find_member(store, path) != store.end()) return true;
  const std::string prefix = fold(path) + "\\";
  for (const auto& member : store.items()) {
    if (fold(member.key()).compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool is_string_type(const Json& value) {
  if (!value.is_object() || !value.contains("data") || !value["data"].is_string()) return false;
  const auto type = value.find("type");
  return type != value.end() && (*type == "REG_SZ" || *type == "REG_EXPAND_SZ");
}

}  // namespace

KeyResult FileRegistry::add_handle(std::string path, RegistryAccess access) {
  const RegistryKey key = next_handle_++;
  handles_.emplace(key, OpenKey{std::move(path), access});
  return {Status::success(), key};
}

const FileRegistry::OpenKey* FileRegistry::find_handle(RegistryKey key) const {
  const auto it = handles_.find(key);
  return it == handles_.end() ? nullptr : &it->second;
}

KeyResult FileRegistry::open(const std::string& path, RegistryAccess access) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string folder = store_folder();
  if (folder.empty()) return {no_store(), 0};
  Json store;
  if (Status loaded = load(folder + "/registry.json", store); !loaded) return {loaded, 0};
  if (!key_exists(store, path)) return {errno_status(ENOENT), 0};
  return add_handle(path, access);
}

KeyResult FileRegistry::create(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string folder = store_folder();
  if (folder.empty()) return {no_store(), 0};
  if (Status made = make_folders(folder); !made) return {made, 0};
  WriteLock write_lock(folder);
  if (!write_lock.status()) return {write_lock.status(), 0};
  const std::string file = folder + "/registry.json";
  Json store;
  if (Status loaded = load(file, store); !loaded) return {loaded, 0};
  if (!key_exists(store, path)) {
    store[path] = Json::object();
    if (Status saved = save(folder, file, store); !saved) return {saved, 0};
  }
  return add_handle(path, RegistryAccess::write);
}

Status FileRegistry::set_string(RegistryKey key, const std::string& name,
                                const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  const OpenKey* open_key = find_handle(key);
  if (!open_key) return errno_status(EBADF);
  if (open_key->access != RegistryAccess::write) return errno_status(EACCES);
  const std::string folder = store_folder();
  if (folder.empty()) return no_store();
  if (Status made = make_folders(folder); !made) return made;
  WriteLock write_lock(folder);
  if (!write_lock.status()) return write_lock.status();
  const std::string file = folder + "/registry.json";
  Json store;
  if (Status loaded = load(file, store); !loaded) return loaded;
  auto values = find_member(store, open_key->path);
  // a key that exists only as a parent gets its own member now
  Json& members = values != store.end() ? values.value() : store[open_key->path];
  auto existing = find_member(members, name);
  Json& stored = existing != members.end() ? existing.value() : members[name];
  stored = Json{{"type", "REG_SZ"}, {"data", value}};
  return save(folder, file, store);
}

ValueResult FileRegistry::query(RegistryKey key, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const OpenKey* open_key = find_handle(key);
  if (!open_key) return {errno_status(EBADF), false, {}};
  // as KEY_WRITE on Windows, which holds no right to read values
  if (open_key->access != RegistryAccess::read) return {errno_status(EACCES), false, {}};
  const std::string folder = store_folder();
  if (folder.empty()) return {no_store(), false, {}};
  Json store;
  if (Status loaded = load(folder + "/registry.json", store); !loaded) return {loaded, false, {}};
  const auto values = find_member(store, open_key->path);
  if (values == store.end()) return {errno_status(ENOENT), false, {}};
  const auto value = find_member(values.value(), name);
  if (value == values.value().end()) return {errno_status(ENOENT), false, {}};
  if (!is_string_type(value.value())) return {Status::success(), false, {}};
  return {Status::success(), true, value.value()["data"].get<std::string>()};
}

Status FileRegistry::close(RegistryKey key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handles_.erase(key) == 0) return errno_status(EBADF);
  return Status::success();
}

}  // namespace kelvanor::platform::posix
