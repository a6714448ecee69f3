// What the check-and-launch controller asks of the version, package, manifest and
// game services. Each interface is a stand-in that goes away once the service itself
// is part of the window; until then the placeholders below keep the window usable.
#pragma once

#include <QString>
#include <optional>

#include "update/client_version.h"

namespace kelvanor {

class Launcher;

class ClientVersionSeam {
 public:
  virtual ~ClientVersionSeam() = default;
  virtual bool should_show_full_check() = 0;
  virtual Json get_remote_client_version() = 0;
  virtual std::optional<QString> get_local_client_version() = 0;
  virtual void set_local_client_version(const Json& version) = 0;
};

class UpdatePackageSeam {
 public:
  virtual ~UpdatePackageSeam() = default;
  // Runs on the download thread and reports only through the window's post_* calls.
  virtual void download_update(Launcher& window) = 0;
};

class HashManifestSeam {
 public:
  virtual ~HashManifestSeam() = default;
  // Runs on the generation thread; the failure's message, or nothing once written.
  virtual std::optional<QString> save_update_hashes() = 0;
  // On the UI thread; on failure it has shown its own box.
  virtual bool verify_update_hashes() = 0;
};

class GameProcessSeam {
 public:
  virtual ~GameProcessSeam() = default;
  // On failure it has shown its own box.
  virtual bool start_game_process() = 0;
};

struct ControllerSeams {
  ClientVersionSeam* versions = nullptr;
  UpdatePackageSeam* package = nullptr;
  HashManifestSeam* manifest = nullptr;
  GameProcessSeam* game = nullptr;
};

// The window's own stand-ins, used for every seam the caller leaves empty.
class PlaceholderServices final : public ClientVersionSeam,
                                  public UpdatePackageSeam,
                                  public HashManifestSeam,
                                  public GameProcessSeam {
 public:
  explicit PlaceholderServices(Launcher& window) : window_(window) {}
  bool should_show_full_check() override;
  Json get_remote_client_version() override;
  std::optional<QString> get_local_client_version() override;
  void set_local_client_version(const Json& version) override;
  void download_update(Launcher& window) override;
  std::optional<QString> save_update_hashes() override;
  bool verify_update_hashes() override;
  bool start_game_process() override;

 private:
  Launcher& window_;
};

}  // namespace kelvanor
