// The real launcher window, driven as a player would, for bench/full_check.sh. Run in a
// game folder:
//   launcher_driver full-check ORIGIN CA_BUNDLE [IDLE_SECONDS]
//     clicks FULL CHECK and times it until the button reads START; prints the peak RSS
//     through the update, then the window's CPU over IDLE_SECONDS with the window open,
//     then what repainted during the next REPAINT_SECONDS (counted apart, so that the
//     counting costs the CPU figure nothing)
//   launcher_driver start ORIGIN CA_BUNDLE
//     on a ready folder: FULL CHECK (which turns into START at once), then START, timed
//     until the game has started (the window hides) or a box would show
// Results go to standard output as "bench KEY=VALUE" lines, among the launcher's own.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/resource.h>

#include "app/startup.h"
#include "platform/platform.h"
#include "ui/message_boxes.h"

namespace {

// the player waits for the fade-in before clicking
constexpr int CLICK_AFTER_MS = 1500;
constexpr int GIVE_UP_MS = 30 * 60 * 1000;
constexpr int REPAINT_SECONDS = 10;

void say(const std::string& line) {
  std::printf("bench %s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

// A box would stop a player: the run has failed, and the time up to it is reported.
class BenchBoxes final : public kelvanor::MessageBoxes {
 public:
  QElapsedTimer* clock = nullptr;
  void warning(QWidget*, const QString& title, const QString& text) override {
    report(title, text);
  }
  void critical(QWidget*, const QString& title, const QString& text) override {
    report(title, text);
  }
  // a start is the end of a measured run; its balloon says nothing the run needs
  void tray_message(QSystemTrayIcon&, const QString&, const QString&, QSystemTrayIcon::MessageIcon,
                    int) override {}

 private:
  void report(const QString& title, const QString& text) {
    if (clock && clock->isValid())
      say("box_after_s=" + std::to_string(clock->nsecsElapsed() / 1e9));
    say("box=" + (title + ": " + text).simplified().toStdString());
    finish(3);
  }
};

enum class Phase { idle, full_check, ready, start };

// Counts the paint events of each widget, by its object name (its class where it has none)
// and its parent's, while it lives in the application's filters.
class PaintCounter final : public QObject {
 public:
  std::string summary() const {
    std::string text;
    for (const auto& [name, count] : counts_) {
      text += (text.empty() ? "" : ",") + name + ":" + std::to_string(count);
    }
    return text.empty() ? "none" : text;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++counts_[name_of(watched)];
    return false;
  }

 private:
  static std::string name_of(const QObject* object) {
    const auto one = [](const QObject* o) {
      return o->objectName().isEmpty() ? std::string(o->metaObject()->className())
                                       : o->objectName().toStdString();
    };
    return object->parent() ? one(object->parent()) + "/" + one(object) : one(object);
  }

  std::map<std::string, int> counts_;
};

// Looks at the faces after every event the application delivers, so that a change is
// seen at the next event, without a polling timer of our own in the loop.
class Watcher final : public QObject {
 public:
  Watcher(QWidget* window, QPushButton* button, QProgressBar* bar, QElapsedTimer* clock,
          bool start_mode, int idle_seconds)
      : window_(window),
        button_(button),
        bar_(bar),
        clock_(clock),
        start_mode_(start_mode),
        idle_seconds_(idle_seconds) {}

  void click_full_check() {
    phase_ = Phase::full_check;
    clock_->start();
    button_->click();
    check();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (phase_ == Phase::start && watched == window_ && event->type() == QEvent::Hide) {
      say("start_s=" + std::to_string(clock_->nsecsElapsed() / 1e9));
      finish(0);
    }
    if (phase_ == Phase::full_check) check();
    return false;
  }

 private:
  void check() {
    if (phase_ != Phase::full_check) return;
    const QString text = button_->text();
    if (text == "START") {
      phase_ = Phase::ready;
      if (start_mode_) {
        // the player looks at START for a moment before pressing it
        QTimer::singleShot(300, this, [this] { click_start(); });
      } else {
        on_full_check_done();
      }
      return;
    }
    const bool download_failed = text == "WAIT" && button_->isEnabled();
    const bool generation_failed = text == "FULL CHECK";
    if (download_failed || generation_failed) {
      say("failed=" + bar_->format().simplified().toStdString());
      finish(4);
    }
  }

  void on_full_check_done() {
    say("full_check_s=" + std::to_string(clock_->nsecsElapsed() / 1e9));
    say("peak_rss_kib=" + std::to_string(peak_rss_kib()));
    if (idle_seconds_ <= 0) finish(0);
    // nothing of ours in the idle window's loop
    qApp->removeEventFilter(this);
    // the window settles (the last repaint, the bar's final text) before the idle clock
    QTimer::singleShot(1000, this, [this] {
      const double cpu_before = cpu_seconds();
      auto* wall = new QElapsedTimer;
      wall->start();
      QTimer::singleShot(idle_seconds_ * 1000, this, [this, cpu_before, wall] {
        const double cpu = cpu_seconds() - cpu_before;
        const double seconds = wall->nsecsElapsed() / 1e9;
        say("idle_cpu_pct=" + std::to_string(100.0 * cpu / seconds));
        say("idle_seconds=" + std::to_string(seconds));
        say("peak_rss_after_idle_kib=" + std::to_string(peak_rss_kib()));
        auto* counter = new PaintCounter;
        qApp->installEventFilter(counter);
        QTimer::singleShot(REPAINT_SECONDS * 1000, this, [counter] {
          say("idle_repaints=" + counter->summary());
          say("idle_repaint_seconds=" + std::to_string(REPAINT_SECONDS));
          finish(0);
        });
      });
    });
  }

  void click_start() {
    phase_ = Phase::start;
    clock_->start();
    button_->click();
  }

  QWidget* window_;
  QPushButton* button_;
  QProgressBar* bar_;
  QElapsedTimer* clock_;
  const bool start_mode_;
  const int idle_seconds_;
  Phase phase_ = Phase::idle;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s full-check|start ORIGIN CA_BUNDLE [IDLE_SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode != "full-check" && mode != "start") return 2;
  const int idle_seconds = argc == 5 ? std::atoi(argv[4]) : 0;

  static QElapsedTimer clock;
  static BenchBoxes boxes;
  boxes.clock = &clock;
  kelvanor::StartupDeps deps;
  deps.launcher.platform = &kelvanor::platform::native_platform();
  deps.launcher.boxes = &boxes;
  deps.launcher.service.launcher_base_url = argv[2];
  deps.launcher.service.site_base_url = argv[2];
  deps.launcher.service.ca_bundle = argv[3];
  deps.after_show = [&mode, idle_seconds](kelvanor::Launcher& window) {
    auto* button = window.findChild<QPushButton*>("full_check");
    auto* bar = window.findChild<QProgressBar*>("progress");
    if (!button || !bar) {
      say("failed=no full_check button or progress bar in the window");
      finish(5);
    }
    auto* watcher = new Watcher(&window, button, bar, &clock, mode == "start", idle_seconds);
    watcher->setParent(&window);
    qApp->installEventFilter(watcher);
    QTimer::singleShot(CLICK_AFTER_MS, watcher, [watcher] { watcher->click_full_check(); });
    QTimer::singleShot(GIVE_UP_MS, watcher, [] {
      say("failed=no result within the time limit");
      finish(6);
    });
  };
  deps.end_process = [](int status) {
    say("failed=the window closed");
    finish(status == 0 ? 7 : status);
  };
  int app_argc = 1;
  return kelvanor::run_startup(app_argc, argv, deps);
}
