// The launcher's own update, as far as it goes without touching the running program: a
// signed index that names another launcher version, and that program downloaded beside
// the running one and checked against the index.
#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>

#include "base/background_job.h"
#include "base/game_folder.h"
#include "net/http_client.h"

namespace kelvanor {

struct LauncherUpdateSetup {
  GameFolder folder;
  HttpRequest package_request;  // the update's own: its trust, proxy and headers
  QString key;                  // the built-in signing key; empty: no self-update
  QString running_version;
  QString program;  // the running program's file
  QDateTime now;
};

// Where the new program is downloaded: beside the running one, so that moving it into its
// place is a rename on one volume.
QString fresh_program_path(const QString& program);
// What lets a broken-off download of it resume at the next start.
QString fresh_program_state_path(const QString& program);

struct LauncherUpdateCheck {
  enum class Outcome {
    none,    // nothing to do, or refused: logged, and nothing beside the program remains
    ready,   // `fresh` is the published program, checked
    failed,  // logged; a partial download that can be resumed is kept
  };
  Outcome outcome = Outcome::none;
  QString version;       // the published launcher's, when ready
  long long serial = 0;  // of the index that offered it
  qint64 size = 0;       // the published program's, when ready
  QString sha256;
  QString words;  // why not, when failed
};

// Fetches the publication and, when a signed index offers another launcher version,
// downloads it to fresh_program_path (resuming what an earlier start left) and checks its
// size and SHA-256. A program that fails the check is removed with its state.
LauncherUpdateCheck prepare_launcher_update(const LauncherUpdateSetup& setup,
                                            const std::atomic<bool>* stop);

// prepare_launcher_update on a thread of its own; it always finishes, and `check` is
// read once it has.
class LauncherUpdateJob : public BackgroundJob {
  Q_OBJECT

 public:
  explicit LauncherUpdateJob(LauncherUpdateSetup setup) : setup_(std::move(setup)) {}

  const LauncherUpdateCheck& check() const { return check_; }

 protected:
  void run() override;

 private:
  const LauncherUpdateSetup setup_;
  LauncherUpdateCheck check_;
};

}  // namespace kelvanor
