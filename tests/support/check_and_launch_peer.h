// The controller's steps that tests take without the host or a background job: the
// reports a job would send, and what the controller keeps of them.
#pragma once

#include <QString>

#include "ui/check_and_launch.h"

namespace kelvanor::testing {

struct CheckAndLaunchPeer {
  using Generation = CheckAndLaunch::Generation;

  CheckAndLaunch& controller;

  void set_download_percentage(int percent) { controller.set_download_percentage(percent); }
  void update_extract_progress(int percent, const QString& name) {
    controller.update_extract_progress(percent, name);
  }
  // As after an update that handed on no digests.
  void on_update_ready() { controller.on_update_ready(nullptr); }
  void animate_dots() { controller.animate_dots(); }
  void check_hashes_ready() { controller.check_hashes_ready(); }
  void _on_hash_generation_error(const QString& message) {
    controller._on_hash_generation_error(message);
  }
  Generation generation_state() const { return controller.generation_outcome_.state; }
  const QString& last_error() const { return controller.last_error_text; }
  bool verify_update_hashes() { return controller.verify_update_hashes(); }
  bool start_game_process() { return controller.start_game_process(); }
};

}  // namespace kelvanor::testing
