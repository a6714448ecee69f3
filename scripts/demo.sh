#!/usr/bin/env bash
# The demo: a demo web service on loopback with its own CA, a launcher built for it, and
# a demo game folder with the project's assets as its "Launcher/" folder. With a display
# the launcher runs until its window is closed; without one it runs on a virtual display,
# saves a screenshot to build/demo/screenshot.png and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo="$root/build/demo"
port=${KELVANOR_DEMO_PORT:-47443}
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

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "Port $port is already in use (an earlier demo still running?); choose another with KELVANOR_DEMO_PORT" >&2
  exit 1
fi

pids=()
cleanup() {
  # the games the launcher started go with it
  [[ -n "${launcher_pid:-}" ]] && { pkill -P "$launcher_pid" 2>/dev/null || true; }
  ((${#pids[@]})) && { kill "${pids[@]}" 2>/dev/null || true; }
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

python3 demo/web_service.py --port "$port" --cert "$demo/certs/server.pem" \
  --key "$demo/certs/server.key" --client-dir "$package" --version 1.0.1 \
  2>"$demo/web_service.log" &
pids+=($!)
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
kill -0 "${pids[-1]}" 2>/dev/null || { echo "the demo web service did not start" >&2; cat "$demo/web_service.log" >&2; exit 1; }

log="$demo/launcher.log"
if [[ -n "${DISPLAY:-}" ]] && xwininfo -root >/dev/null 2>&1; then
  cd "$game"
  "$launcher" | tee "$log"
  exit 0
fi

shot="$demo/screenshot.png"
rm -f "$shot"
for n in $(seq 90 120); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { display=":$n"; break; }
done
# room for the window at scale 2 too
Xvfb "$display" -screen 0 1920x1440x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
xsetroot -solid '#2e3440' 2>/dev/null || true
# a compositor gives the card its transparent corners, as on the desktop
xcompmgr >/dev/null 2>&1 &
pids+=($!)

(cd "$game" && exec "$launcher") >"$log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")

# places in the window (650 x 490): the sound list
SOUND_X=113 SOUND_Y=253

# Waits for the launcher's window and sets x, y and the screenshot's geometry.
find_window() {
  geometry=""
  for _ in $(seq 100); do
    if info=$(xwininfo -name "Kelvanor Launcher" 2>/dev/null); then
      x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
      y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
      w=$(awk '/Width:/ {print $2}' <<<"$info")
      h=$(awk '/Height:/ {print $2}' <<<"$info")
      geometry="$((w + 40))x$((h + 40))+$((x - 20))+$((y - 20))"
      return 0
    fi
    sleep 0.1
  done
  echo "the launcher window did not appear" >&2
  cat "$log" >&2
  exit 1
}
find_window
# past the fade-in, and until the first timed refresh of the remote configuration
for _ in $(seq 150); do
  grep -q "Remote config updated successfully" "$log" && break
  sleep 0.1
done
import -window root -crop "$geometry" +repage "$shot"

# the sound list open, its rows in the card's item style
xdotool mousemove $((x + SOUND_X)) $((y + SOUND_Y)) click 1
sleep 1
combo_shot="$demo/screenshot-combo.png"
import -window root -crop "$geometry" +repage "$combo_shot"
# a click on the progress bar closes it and chooses nothing (a click on a free area
# would leave the window waiting to be dragged: the release goes to the closing list)
xdotool mousemove $((x + 395)) $((y + 37)) click 1
sleep 0.5

# then the player's first click: FULL CHECK updates the client and ends on START
xdotool mousemove $((x + 114)) $((y + 447)) click 1
updated_ok=no
for _ in $(seq 300); do
  grep -q "Updating local version to" "$log" && { updated_ok=yes; break; }
  sleep 0.1
done
[[ $updated_ok == yes ]] || { echo "FULL CHECK did not complete the update; see $log" >&2; exit 1; }
sleep 1
updated="$demo/screenshot-updated.png"
import -window root -crop "$geometry" +repage "$updated"

# and START: the game runs, the launcher waits in the tray
xdotool mousemove $((x + 114)) $((y + 447)) click 1
for _ in $(seq 100); do
  grep -q "Launched PID=" "$log" && break
  sleep 0.1
done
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
  find_window
  sleep 1.5
  import -window root -crop "$geometry" +repage "$demo/screenshot-${code,,}.png"
  kill "$launcher_pid"
  wait "$launcher_pid" 2>/dev/null || true
done

# the window on a screen at 200 %, in English again
printf '{"last_resolution": "1280x720", "last_sound_idx": 2, "windowed": true}' >"$game/Launcher/config.json"
(cd "$game" && QT_SCALE_FACTOR=2 exec "$launcher") >"$demo/scale2.log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")
find_window
sleep 1.5
import -window root -crop "$geometry" +repage "$demo/screenshot-scale2.png"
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
