// The check-and-launch controller: the faces of the action button and the progress bar,
// the transitions between them, and the background jobs behind them.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "base/game_folder.h"
#include "update/package_download.h"

class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace kelvanor {

namespace platform {
class Platform;
}
class BackgroundJob;
struct ManifestVerdict;
class GameProcesses;
class MessageBoxes;
class RemoteConfig;
class Translations;
class RepairJob;
class UpdateRun;
struct WebService;
namespace testing {
struct CheckAndLaunchPeer;
}

class CheckAndLaunch : public QObject {
  Q_OBJECT

 public:
  struct Services {
    QWidget* window;  // the boxes' parent
    MessageBoxes& boxes;
    platform::Platform& os;
    const WebService& service;
    const Translations& translations;
    const RemoteConfig& remote;
    GameProcesses& games;
    GameFolder folder;
  };

  // Shows the first face on the two widgets, which the window owns.
  CheckAndLaunch(QPushButton* full_check, QProgressBar* progress, Services services,
                 QObject* parent = nullptr);
  // A running job is told to stop; its later reports go nowhere.
  ~CheckAndLaunch() override;

  // The window closes: the running job stops, and every report that comes after this
  // does nothing, so that no game starts once the shutdown has ended the others.
  void shutdown();

 signals:
  // The published version is now the installed one.
  void local_version_changed();
  // An update is complete: the news file may have changed.
  void update_completed();
  // The game started: the window goes to the tray.
  void game_started();

 private:
  friend struct testing::CheckAndLaunchPeer;

  enum class Face { full_check, wait, start };
  // What the generation after an update has reported so far.
  enum class Generation { pending, completed, failed };
  struct GenerationOutcome {
    using State = Generation;
    State state = State::pending;
    QString message;  // the failure's
  };

  void start_download_if_needed();
  void launch_game();
  void enable_start_button();
  void restore_full_check();
  void generate_hashes_only();
  void _on_hashes_generated();
  void _on_hash_generation_error(const QString& message);
  void start_download();
  void set_download_percentage(int percent);
  void update_extract_progress(int percent, const QString& filename);
  void show_error_in_progress();
  // The manifest is written after `update`, whose files need not be read again.
  void on_update_ready(std::shared_ptr<UpdateRun> update);
  void animate_dots();
  // Applies the generation's report once it is there: "START", or the failure.
  void check_hashes_ready();
  // The boxes of a refused start; true when the game may start or has started.
  bool verify_update_hashes();
  bool start_game_process();

  QString t(const char* key) const;
  void set_face(Face face);
  void set_click_target(void (CheckAndLaunch::*target)());
  void set_progress(const QString& format, int value, const QString& style);
  void offer_start();
  void _on_verified(const ManifestVerdict& verdict);
  // The ready client's files verified, and those that fail repaired, before START.
  void check_installed_files();
  void _on_files_checked(const RepairJob& job);
  void show_unrepairable(const QString& file);
  void run(std::shared_ptr<BackgroundJob> job);
  template <typename Job, typename Signal, typename Handler>
  void on_report(Job* job, Signal signal, Handler handler);

  QPushButton* full_check;
  QProgressBar* progress;
  Services services_;
  int dots = 0;
  QTimer* dots_timer;
  QString last_error_text;
  GenerationOutcome generation_outcome_;
  // the version of the files the update left, when its index named it
  std::optional<QString> updated_version_;
  // the bar as it was before the check's verification, which it gets back when all pass
  struct BarFace {
    QString format;
    int value = 0;
    QString style;
  };
  BarFace bar_before_check_;
  std::shared_ptr<BackgroundJob> job_;
  bool closed_ = false;
  PackageRemoval package_removal_;
};

}  // namespace kelvanor
