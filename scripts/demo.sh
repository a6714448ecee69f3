#!/usr/bin/env bash
# The demo: a demo web service on loopback with its own CA, a launcher built for it, and
# a demo game folder with the project's assets as its "Launcher/" folder. With a display
# the launcher runs until its window is closed; without one it runs on a virtual display,
# saves a screenshot to build/demo/screenshot.png and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
lib_name=demo
source scripts/lib.sh
root=$PWD
demo="$root/build/demo"
port=${KELVANOR_DEMO_PORT:-$(free_port)}
origin="https://127.0.0.1:$port"

scripts/deps.sh demo

mkdir -p "$demo"
scripts/make-certs.sh "$demo/certs"

# the demo's own launcher: its origins and CA are build settings, and it refreshes
# the remote configuration every 10 s so that a refresh can be watched
cmake -S "$root" -B "$demo/build" -DCMAKE_BUILD_TYPE=Release -DKELVANOR_TESTS=OFF \
  -DLAUNCHER_BASE_URL="$origin" -DSITE_BASE_URL="$origin" \
  -DLAUNCHER_CA_BUNDLE="$demo/certs/ca.pem" -DLAUNCHER_CONFIG_REFRESH_MS=10000 >/dev/null
cmake --build "$demo/build" --target kelvanor-launcher demo_game_client reg -j"$(nproc)"
launcher="$demo/build/kelvanor-launcher"
client="$demo/build/demo/demo_game_client"
# our own reg tool stands in for Windows' reg.exe, and the registry is a per-user file
export PATH="$demo/build/demo/reg_tool:$PATH"
export XDG_CONFIG_HOME="$demo/config"
export KELVANOR_REG_LOG="$demo/reg.log"
rm -rf "$XDG_CONFIG_HOME" "$KELVANOR_REG_LOG"

# the update package: the demo client tree with the real demo game as its main.exe
package="$demo/package"
rm -rf "$package"
cp -r "$root/demo/client" "$package"
cp "$client" "$package/main.exe"

game="$demo/game"
rm -rf "$game"
mkdir -p "$game"
cp -r "$root/assets" "$game/Launcher"
printf '1.0.0' >"$game/Launcher/version.txt"
# the installed client; the update replaces its content and keeps its permissions
cp "$client" "$game/main.exe"
# a player who has been here before: saved choices, and an account name in the registry
printf '{"last_resolution": "1280x720", "last_sound_idx": 2, "windowed": true}' \
  >"$game/Launcher/config.json"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Farrowind\\Drakmar\\Config]\r\n"ID"="kelvanor_player"\r\n' \
  >"$demo/account.reg"
reg import "$demo/account.reg"

# the games the launcher started go with it
stop_first() { [[ -z ${launcher_pid:-} ]] || pkill -P "$launcher_pid" 2>/dev/null || true; }
listening "$port" &&
  fail "port $port is already in use (an earlier demo still running?); choose another with KELVANOR_DEMO_PORT"
start_web_service "$port" "$demo/certs" "$package" "$demo/web_service.log"

log="$demo/launcher.log"
if [[ -n "${DISPLAY:-}" ]] && xwininfo -root >/dev/null 2>&1; then
  cd "$game"
  "$launcher" | tee "$log"
  exit 0
fi

shot="$demo/screenshot.png"
rm -f "$shot"
# room for the window at scale 2 too
start_desktop 1920x1440x24

(cd "$game" && exec "$launcher") >"$log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")
logs_on_failure=("$log")

# places in the window (650 x 490): the sound list
SOUND_X=113 SOUND_Y=253

# Waits for the launcher's window and sets x, y and the screenshot's geometry.
find_window() { wait_for 100 window_geometry "Kelvanor Launcher" || fail "the launcher window did not appear"; }
find_window
# past the fade-in, and until the first timed refresh of the remote configuration
wait_for 150 in_log "$log" "Remote config updated successfully" || true
shoot "$shot"

# the sound list open, its rows in the card's item style
xdotool mousemove $((x + SOUND_X)) $((y + SOUND_Y)) click 1
sleep 1
combo_shot="$demo/screenshot-combo.png"
shoot "$combo_shot"
# a click on the progress bar closes it and chooses nothing (a click on a free area
# would leave the window waiting to be dragged: the release goes to the closing list)
xdotool mousemove $((x + 395)) $((y + 37)) click 1
sleep 0.5

# then the player's first click: FULL CHECK updates the client and ends on START
xdotool mousemove $((x + 114)) $((y + 447)) click 1
wait_for 300 in_log "$log" "Updating local version to" || fail "FULL CHECK did not complete the update; see $log"
sleep 1
updated="$demo/screenshot-updated.png"
shoot "$updated"

# and START: the game runs, the launcher waits in the tray
xdotool mousemove $((x + 114)) $((y + 447)) click 1
wait_for 100 in_log "$log" "Launched PID=" || true
sleep 2
game_shot="$demo/screenshot-game.png"
import -window root "$game_shot"

# the window in the other three languages, each from a fresh start
pkill -P "$launcher_pid" 2>/dev/null || true
kill "$launcher_pid" 2>/dev/null || true
wait "$launcher_pid" 2>/dev/null || true
for code in BG LT RU; do
  printf '{"lang": "%s", "last_resolution": "1280x720", "last_sound_idx": 2, "windowed": true}' "$code" \
    >"$game/Launcher/config.json"
  (cd "$game" && exec "$launcher") >>"$demo/languages.log" 2>&1 &
  launcher_pid=$!
  pids+=("$launcher_pid")
  logs_on_failure=("$demo/languages.log")
  find_window
  sleep 1.5
  shoot "$demo/screenshot-${code,,}.png"
  kill "$launcher_pid"
  wait "$launcher_pid" 2>/dev/null || true
done

# the window on a screen at 200 %, in English again
printf '{"last_resolution": "1280x720", "last_sound_idx": 2, "windowed": true}' >"$game/Launcher/config.json"
(cd "$game" && QT_SCALE_FACTOR=2 exec "$launcher") >"$demo/scale2.log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")
logs_on_failure=("$demo/scale2.log")
find_window
sleep 1.5
shoot "$demo/screenshot-scale2.png"
kill "$launcher_pid"
wait "$launcher_pid" 2>/dev/null || true

echo "Launcher log: $log"
grep -E '^\[(REMOTE_CONFIG|CONFIG|UPDATE|VERSION|GAME)\] (Making|Response status|Remote config updated|Found|Updating|Remote version from|Launched)' "$log" || true
echo "Screenshot: $shot"
echo "The sound list open: $combo_shot"
echo "After FULL CHECK: $updated"
echo "After START: $game_shot"
echo "In Bulgarian, Lithuanian and Russian: $demo/screenshot-bg.png, -lt.png, -ru.png"
echo "At scale 2: $demo/screenshot-scale2.png"
