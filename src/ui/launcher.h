// The one window of the launcher: the frame and its layout, dragging, the tray, the close
// order, the re-text pass, and the wiring of the features it shows.
#pragma once

#include <QHash>
#include <QPoint>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>

#include "base/game_folder.h"
#include "net/web_service.h"

class QAction;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace kelvanor {

namespace platform {
class Platform;
}
class AccountBox;
class CastleCountdown;
class CheckAndLaunch;
class GameProcesses;
class MessageBoxes;
class NewsCarousel;
class OnlineCounter;
class OptionsColumn;
class RemoteConfig;

// What the window is built with: the program passes the real services, tests their own.
struct LauncherDeps {
  platform::Platform* platform = nullptr;
  MessageBoxes* boxes = nullptr;
  WebService service;
  GameFolder folder;
};

class Launcher : public QWidget {
  Q_OBJECT

 public:
  explicit Launcher(LauncherDeps deps);
  ~Launcher() override;

  QString t(const QString& key) const;

  void position_version_label();
  void update_version_display();
  void set_language(const QString& code);
  void show_normal_from_tray();
  bool _is_drag_allowed(const QPoint& global_position) const;
  // A press on a free area waits for the mouse to move far enough.
  bool drag_pending() const { return _maybe_drag; }
  void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
  // Whether a game this launcher started still runs, which closing it would end.
  bool game_running() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // The platform's move of the frameless window, which then follows the mouse.
  virtual void begin_system_move();

 private:
  struct Features;

  void fetch_first_remote_config();
  void set_frame();
  void start_position_timer();
  void create_tray_icon();
  void load_settings_and_language();
  void setup_ui();
  // The services the panels show, started once every widget is there.
  void start_services();
  void attach_hotkey();
  void custom_resize_event(QResizeEvent* event);
  void build_frame();
  void build_left_column(QVBoxLayout* column);
  void build_separator(QVBoxLayout* column);
  void build_information_frame(QVBoxLayout* column);
  void build_right_column(QVBoxLayout* column);
  void build_version_label();
  void build_language_selector();
  void build_social_row(QVBoxLayout* column);
  void add_social_btn(QHBoxLayout* row, const QString& name, const QString& address);
  void start_fade_in();
  void apply_loaded_config();
  void apply_translations();
  void _delayed_language_change(const QString& code);
  void _recreate_text_elements(const QHash<QString, QString>& previous);
  void on_game_started();

  platform::Platform& os_;
  MessageBoxes& boxes_;
  const std::unique_ptr<Features> features_;
  RemoteConfig* remote_config;
  GameProcesses* games_;

  QTimer* position_timer = nullptr;
  QSystemTrayIcon* tray_icon = nullptr;
  QAction* restore_action = nullptr;
  QAction* exit_action = nullptr;
  QWidget* container = nullptr;
  OptionsColumn* options_ = nullptr;
  AccountBox* account_box_ = nullptr;
  QLabel* online_label = nullptr;
  OnlineCounter* online_counter_ = nullptr;
  QLabel* castle_timer = nullptr;
  CastleCountdown* castle_countdown_ = nullptr;
  QPushButton* full_check = nullptr;
  QProgressBar* progress = nullptr;
  CheckAndLaunch* controller_ = nullptr;
  QComboBox* lang_combo = nullptr;
  QPushButton* min_btn = nullptr;
  QPushButton* close_btn = nullptr;
  NewsCarousel* news_ = nullptr;
  QLabel* version_label = nullptr;
  QPropertyAnimation* fade = nullptr;
  bool _maybe_drag = false;
  QPoint _press_pos;
};

}  // namespace kelvanor
