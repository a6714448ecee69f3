// The one window of the launcher. It holds every widget, timer and piece of state;
// each feature folder defines the methods of its feature.
#pragma once

#include <QPoint>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/game_process.h"
#include "info/http_client.h"
#include "settings/translations.h"
#include "update/client_version.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QStackedLayout;
class QTimer;

namespace kelvanor {

namespace platform {
class Platform;
}
class MessageBoxes;
class GlobalHotkeyFilter;
class WindowLink;

struct WebService {
  QString launcher_base_url;
  QString site_base_url;
  QString ca_bundle;  // PEM file to trust; empty: the system's store
  int config_refresh_ms = 1800000;
};

// What the window is built with: the program passes the real services, tests their own.
struct LauncherDeps {
  platform::Platform* platform = nullptr;
  MessageBoxes* boxes = nullptr;
  WebService service;
};

// The outcome of the manifest generation that follows an update.
struct GenerationOutcome {
  enum class State { pending, completed, failed };
  State state = State::pending;
  QString message;
};

class Launcher : public QWidget {
  Q_OBJECT

 public:
  explicit Launcher(LauncherDeps deps);
  ~Launcher() override;

  QString t(const QString& key) const { return translations.t(key); }
  platform::Platform& os() { return os_; }
  MessageBoxes& boxes() { return boxes_; }

  // Frame and layout.
  void setup_ui();
  void position_version_label();
  void custom_resize_event(QResizeEvent* event);

  // Web service and remote configuration.
  HeaderTable get_request_headers();
  HttpRequest web_request(const QString& url, long timeout_seconds);
  Json fetch_remote_config();
  void update_remote_config();

  // Client versions.
  bool should_show_full_check();
  Json get_remote_client_version();
  std::optional<QString> get_local_client_version();
  void set_local_client_version(const Json& version);
  void update_version_display();

  // Check-and-launch controller.
  void start_download_if_needed();
  void launch_game();
  void enable_start_button();
  void restore_full_check();
  void generate_hashes_only();
  void _on_hashes_generated();
  void _on_hash_generation_error(const QString& message);
  void start_download();
  void update_extract_progress(int percent, const QString& filename);
  void show_error_in_progress();
  void on_update_ready();
  void animate_dots();
  void check_hashes_ready();
  void set_download_percentage(int percent);

  // The update package, on the download thread; it reports only through the link.
  static void download_update(const std::shared_ptr<WindowLink>& link, HttpRequest request);
  // The failure report of the download thread, with the failure's words.
  static void report_download_failure(WindowLink& link, const QString& message);

  // The hash manifest. Generation runs on its own thread and posts exactly one report.
  static QString calculate_md5(const QString& path);
  static void save_update_hashes();
  static void _generate_hashes_background(const std::shared_ptr<WindowLink>& link,
                                          std::function<void(Launcher&)> completed,
                                          std::function<void(Launcher&, const QString&)> failed);
  bool verify_update_hashes();

  // The game client.
  bool start_game_process();
  void terminate_game_processes();

  // Settings file.
  Json load_config();
  void save_config();
  void apply_loaded_config();

  // Game options through registry files.
  void import_registry_file(const QString& path);
  void apply_resolution(const QString& name);
  void run_reg(const QString& name);
  void apply_sound_settings(const QString& value);
  void run_reg_file(const QString& name);
  void sync_window_modes(QCheckBox* changed);

  // Translations.
  static TranslationTable load_translations(const QString& code);
  void set_language(const QString& code);
  void _delayed_language_change(const QString& code);
  void apply_translations();
  void _recreate_text_elements(const TranslationTable& previous);

  // Account name.
  void add_account_to_registry();
  std::optional<QString> apply_account_settings(const QString& name);
  QString read_account_from_registry();
  void highlight_account_input();
  void animate_save_button();

  // F11: the running games' windows to the front.
  void _on_shift_f12();

  // Window behaviour and tray.
  bool _is_drag_allowed(const QPoint& global_position) const;
  void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
  void show_normal_from_tray();

  // Server information.
  void fetch_online_players();
  void update_castle_timer();
  void load_news();
  void show_news_slide(int index);
  void show_prev_news();
  void show_next_news();

  // Members, named as the launcher's developers know them.
  std::vector<GameProcess> game_procs;
  Json remote_config = Json::object();
  QTimer* position_timer = nullptr;
  QSystemTrayIcon* tray_icon = nullptr;
  QAction* restore_action = nullptr;
  QAction* exit_action = nullptr;
  QString config_path;
  Json config = Json::object();
  std::vector<std::pair<std::string, Json>> social_urls;
  Translations translations;
  QWidget* container = nullptr;
  QCheckBox* fullscreen_cb = nullptr;
  QCheckBox* windowed_cb = nullptr;
  QLabel* res_label = nullptr;
  QComboBox* resolution = nullptr;
  QLabel* sound_label = nullptr;
  QComboBox* sound_combo = nullptr;
  QLabel* account_label = nullptr;
  QLineEdit* account_input = nullptr;
  QPushButton* add_account_btn = nullptr;
  QLabel* online_label = nullptr;
  QTimer* online_timer = nullptr;
  QTimer* config_timer = nullptr;
  QLabel* castle_timer = nullptr;
  QTimer* cs_timer = nullptr;
  QPushButton* full_check = nullptr;
  QProgressBar* progress = nullptr;
  int dots = 0;
  QTimer* dots_timer = nullptr;
  QTimer* wait_timer = nullptr;
  QString last_error_text;
  GenerationOutcome generation_outcome;
  QComboBox* lang_combo = nullptr;
  QPushButton* min_btn = nullptr;
  QPushButton* close_btn = nullptr;
  QPushButton* news_prev_btn = nullptr;
  QPushButton* news_next_btn = nullptr;
  QFrame* news_content = nullptr;
  QStackedLayout* news_content_layout = nullptr;
  QWidget* pagination_container = nullptr;
  QTimer* news_timer = nullptr;
  QLabel* version_label = nullptr;
  std::unique_ptr<GlobalHotkeyFilter> _hotkey;
  QPropertyAnimation* fade = nullptr;
  bool _maybe_drag = false;
  QPoint _press_pos;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // The platform's move of the frameless window, which then follows the mouse.
  virtual void begin_system_move();

 private:
  enum class Face { full_check, wait, start };
  void set_face(Face face);
  void set_click_target(void (Launcher::*target)());
  void set_progress(const QString& format, int value, const QString& style);

  void build_frame();
  void build_left_column(class QVBoxLayout* column);
  void build_right_column(class QVBoxLayout* column);
  void build_version_label();
  void build_game_options(class QVBoxLayout* column);
  void build_account_box(class QVBoxLayout* column);
  void build_language_selector();
  void build_social_row(class QVBoxLayout* column);
  void add_social_btn(class QHBoxLayout* row, const QString& name, const QString& address);
  void start_fade_in();

  platform::Platform& os_;
  MessageBoxes& boxes_;
  WebService service_;
  std::shared_ptr<WindowLink> link_;
  QTimer* account_feedback_timer_ = nullptr;
};

}  // namespace kelvanor
