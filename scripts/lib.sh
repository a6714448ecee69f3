# What the scripts that play the launcher share (scripts/demo.sh,
# scripts/windows-program.sh, bench/full_check.sh): their messages, waiting, a free
# port, a virtual display, the demo web service and the end of what they started.
# Sourced by bash after `set -euo pipefail`, with lib_name set to the script's name.

: "${lib_name:?set lib_name before sourcing lib.sh}"
lib_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

say() { echo "$lib_name: $*"; }

# Ends the script with the reason, the screen at that moment (when failure_shot names a
# file and there is a display) and the end of each log in logs_on_failure.
failure_shot=""
logs_on_failure=()
fail() {
  echo "$lib_name: FAILED: $*" >&2
  if [[ -n $failure_shot && -n ${DISPLAY:-} ]] && import -window root "$failure_shot" 2>/dev/null; then
    echo "the screen at that moment: $failure_shot" >&2
  fi
  local file
  for file in "${logs_on_failure[@]}"; do
    [[ -s $file ]] && { echo "--- $file" >&2; tail -n 40 "$file" >&2; }
  done
  exit 1
}

# Waits up to $1 tenths of a second for the command to succeed.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
in_log() { grep -qF -- "$2" "$1"; }
not() { ! "$@"; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# A loopback port that nobody listens on, as the system hands it out.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# What the script starts in the background goes in pids, and ends with the script; a
# script that must stop something before defines stop_first.
pids=()
end_started() {
  if declare -F stop_first >/dev/null; then stop_first || true; fi
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait_for 50 gone "$pid" || true; done
  return 0
}
trap end_started EXIT
trap 'exit 130' INT TERM

# Starts Xvfb with one screen of $1 (WIDTHxHEIGHTxDEPTH) on a display that the server
# picks itself, and sets display (":N"). Its messages go to $2 (none by default).
start_xvfb() {
  local number
  number=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$number" >/dev/null 2>"${2:-/dev/null}" &
  pids+=($!)
  wait_for 100 test -s "$number" || { rm -f "$number"; fail "Xvfb did not start"; }
  display=":$(head -n 1 "$number")"
  rm -f "$number"
}

# A player's desktop on a new Xvfb (see start_xvfb), exported as DISPLAY: a plain
# background and a compositor, which gives the card its transparent corners.
start_desktop() {
  start_xvfb "$@"
  export DISPLAY=$display
  xsetroot -solid '#2e3440' 2>/dev/null || true
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
}

# Starts the demo web service on 127.0.0.1:$1 with the server certificate in the folder
# $2, the folder $3 as the update to 1.0.1 and its messages in $4, and waits until it
# listens: it packs the update first. Further arguments go to the service.
start_web_service() {
  python3 "$lib_root/demo/web_service.py" --port "$1" --cert "$2/server.pem" \
    --key "$2/server.key" --client-dir "$3" --version 1.0.1 "${@:5}" 2>"$4" &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 600); do
    listening "$1" && return 0
    gone "$pid" && break
    sleep 0.1
  done
  logs_on_failure+=("$4")
  fail "the demo web service did not start"
}

# Sets x, y, w, h and geometry (with a margin) of the viewable window with this exact
# name.
window_geometry() {
  local info
  info=$(xwininfo -name "$1" 2>/dev/null) || return 1
  x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  w=$(awk '/Width:/ {print $2}' <<<"$info")
  h=$(awk '/Height:/ {print $2}' <<<"$info")
  [[ $(awk '/Map State:/ {print $3}' <<<"$info") == IsViewable ]] || return 1
  geometry="$((w + 40))x$((h + 40))+$((x - 20))+$((y - 20))"
}
# The screen within the last window_geometry, to the file $1.
shoot() { import -window root -crop "$geometry" +repage "$1"; }
