// What the check-and-launch controller asks of the package, manifest and game
// services. Each interface is a stand-in that goes away once the service itself
// is part of the window; until then the placeholders below keep the window usable.
#pragma once

#include <QString>
#include <optional>

#include "update/client_version.h"

namespace kelvanor {

class Launcher;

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
  UpdatePackageSeam* package = nullptr;
  HashManifestSeam* manifest = nullptr;
  GameProcessSeam* game = nullptr;
};

// The window's own stand-ins, used for every seam the caller leaves empty.
class PlaceholderServices final : public UpdatePackageSeam,
                                  public HashManifestSeam,
                                  public GameProcessSeam {
 public:
  explicit PlaceholderServices(Launcher& window) : window_(window) {}
  void download_update(Launcher& window) override;
  std::optional<QString> save_update_hashes() override;
  bool verify_update_hashes() override;
  bool start_game_process() override;

 private:
  Launcher& window_;
};

}  // namespace kelvanor
