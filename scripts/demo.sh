#!/usr/bin/env bash
# The demo: builds the launcher, lays out a game folder with the project's assets as
# its "Launcher/" folder and starts the launcher there. With a display it runs until the
# window is closed; without one it runs on a virtual display, saves a screenshot to
# build/demo/screenshot.png and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh demo

cmake --preset dev >/dev/null
cmake --build --preset dev --target kelvanor-launcher

game="$root/build/demo/game"
rm -rf "$game"
mkdir -p "$game"
cp -r "$root/assets" "$game/Launcher"
launcher="$root/build/dev/kelvanor-launcher"

if [[ -n "${DISPLAY:-}" ]] && xwininfo -root >/dev/null 2>&1; then
  cd "$game"
  exec "$launcher"
fi

shot="$root/build/demo/screenshot.png"
rm -f "$shot"
for n in $(seq 90 120); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pids=("$xvfb")
cleanup() { kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
xsetroot -solid '#2e3440' 2>/dev/null || true
# a compositor gives the card its transparent corners, as on the desktop
xcompmgr >/dev/null 2>&1 &
pids+=($!)

(cd "$game" && exec "$launcher") &
pids+=($!)

geometry=""
for _ in $(seq 100); do
  if info=$(xwininfo -name "Kelvanor Launcher" 2>/dev/null); then
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
    w=$(awk '/Width:/ {print $2}' <<<"$info")
    h=$(awk '/Height:/ {print $2}' <<<"$info")
    geometry="$((w + 40))x$((h + 40))+$((x - 20))+$((y - 20))"
    break
  fi
  sleep 0.1
done
[[ -n "$geometry" ]] || { echo "the launcher window did not appear" >&2; exit 1; }
sleep 2  # past the 800 ms fade-in
import -window root -crop "$geometry" +repage "$shot"
echo "Screenshot: $shot"
