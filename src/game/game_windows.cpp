// F11: one window of every running game this launcher started comes to the front.
#include <exception>

#include "app/dbg.h"
#include "game/window_recall.h"
#include "ui/launcher.h"

namespace kelvanor {

void Launcher::_on_shift_f12() {
  _dbg("[HK] F11 pressed");
  _dbg("[HK] Handler started: restore all launched game windows");
  int raised = 0;
  for (const GameProcess& game : game_procs) {
    const std::string pid = std::to_string(game.pid);
    try {
      if (game.process && game.process->is_running()) {
        _dbg("[RESTORE] Try PID=" + pid);
        if (bring_process_to_front(os_, game.pid)) {
          ++raised;
        } else {
          _dbg("[RESTORE] PID=" + pid + ": не удалось поднять окно.");
        }
      } else {
        _dbg("[RESTORE] Пропуск PID=" + pid + " (процесс завершён)");
      }
    } catch (const std::exception& error) {
      _dbg("[RESTORE] Ошибка при обработке PID=" + pid + ": " + error.what());
    }
  }
  _dbg("[RESTORE] Готово. Поднято окон: " + std::to_string(raised));
}

}  // namespace kelvanor
