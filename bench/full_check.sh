#!/usr/bin/env bash
# The launcher's FULL CHECK and START beside the command-line tools, on the same update
# package, served by nginx over TLS on loopback. One command:
#
#   bench/full_check.sh [--set 300m|1200m|1g|4g|20k|100k] [--rounds N] [--idle SECONDS]
#                       [--display xvfb|offscreen] [--other-driver PATH]
#
#   --set      300m: about 300 MiB in 800 files (the default); 1200m: about 1.2 GiB in
#              1,600 files; 1g: 1 GiB in 64 files (a package of about 878 MiB); 4g: 4 GiB
#              in 64 files, some of them past 256 MiB; 20k: 20,000 files of 4 KiB;
#              100k: 100,000 files of 4 KiB
#   --rounds   rounds of each measurement, min and median reported (default 5)
#   --idle     seconds of idle CPU measured with the window open after START, in the
#              last round (default 60; 0 skips it)
#   --display  xvfb (the default): Qt's xcb plugin on a virtual X display with a
#              compositor, as on a player's desktop; it loads what a real display makes
#              Qt load (the OpenGL stack among it), so the peak RSS and the repaints are
#              the real ones. offscreen: Qt's offscreen plugin, no X server at all; lighter,
#              so its RSS and idle CPU flatter the launcher.
#   --other-driver  a launcher_driver built from another tree (say, before a change): its
#              FULL CHECK (and idle CPU) runs in every round beside this tree's, on a fresh
#              folder of its own, the two taking turns at going first, and the two are
#              printed side by side
#
# BENCH_WRAP, when set in the environment, is put before every run of a driver: a profiler
# (say, "strace -f -tt -o /tmp/trace") sees the launcher alone.
#
# Each round, side by side: (a) the launcher's FULL CHECK on a fresh game folder (the real
# window, driven by bench/launcher_driver.cpp: click FULL CHECK, wait for START);
# (b) curl, bsdtar and md5sum of the covered files, in sequence; (b2) the download alone,
# to memory (curl -o /dev/null), the floor of any FULL CHECK; (b3) curl piped into bsdtar,
# then md5sum of the covered files in $(nproc) processes, the tools at their best;
# (c) START's verification (click START on the ready folder, until the game has started)
# against md5sum of the manifest's files, in one process and in $(nproc); then the
# phases added with add_phase (below). The goals are printed beside the figures, and the
# load average of each round with them. Everything is made under build/bench/ (the
# package is cached by its parameters); nginx and Xvfb are started here and stopped at
# the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib_name=full_check
source "$root/scripts/lib.sh"
out="$root/build/bench"

set_name=300m
rounds=5
idle=60
display_mode=xvfb
other_driver=""
while (($#)); do
  case "$1" in
    --set) set_name=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --display) display_mode=$2; shift 2 ;;
    --other-driver) other_driver=$(realpath "$2"); shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
  esac
done
case "$set_name" in
  300m) total=$((300 * 1024 * 1024)); count=800; equal="" ;;
  1200m) total=$((1200 * 1024 * 1024)); count=1600; equal="" ;;
  1g) total=$((1024 * 1024 * 1024)); count=64; equal="" ;;
  4g) total=$((4096 * 1024 * 1024)); count=64; equal="" ;;
  20k) total=$((20000 * 4096)); count=20000; equal="--equal-sizes" ;;
  100k) total=$((100000 * 4096)); count=100000; equal="--equal-sizes" ;;
  *) echo "--set is 300m, 1200m, 1g, 4g, 20k or 100k" >&2; exit 2 ;;
esac
case "$display_mode" in xvfb|offscreen) ;; *) echo "--display is xvfb or offscreen" >&2; exit 2 ;; esac
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "--rounds is a whole number above 0" >&2; exit 2; }
[[ $idle =~ ^[0-9]+$ ]] || { echo "--idle is a whole number of seconds" >&2; exit 2; }
[[ -z $other_driver || -x $other_driver ]] || { echo "--other-driver names no program" >&2; exit 2; }

# --- tools: installed only when missing ---
"$root/scripts/deps.sh" bench

# --- the launcher and its driver, a Release build of their own ---
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DKELVANOR_TESTS=OFF >/dev/null
cmake --build "$out" -j4 --target launcher_driver kelvanor-launcher >/dev/null
driver="$out/bench/launcher_driver"

# --- the package, cached by its parameters ---
package="$out/data/$set_name-$total-$count${equal:+-equal}-v2"
if [[ ! -f "$package/update.zip" ]]; then
  echo "Making the update package ($set_name) in $package"
  python3 "$root/bench/make_package.py" "$package" "$total" "$count" $equal
fi

run="$out/run"
rm -rf "$run"
mkdir -p "$run"/{logs,www,xdg,config,nginx}
chmod 700 "$run/xdg"
"$root/scripts/make-certs.sh" "$run/certs"
ca="$run/certs/ca.pem"

# the published version differs from the installed one, so FULL CHECK downloads
cat >"$run/www/config.json" <<'EOF'
{"client_version": "2.0.0",
 "social": {"facebook": "https://facebook.example/kelvanor", "youtube": "https://youtube.example/@kelvanor",
            "tiktok": "#", "discord": "https://discord.example/invite/kelvanor"},
 "cs_timezone": "Europe/Sofia", "reg_day": 2, "reg_start_hour": 0, "reg_end_day": 2,
 "reg_end_hour": 23, "cs_day": 6, "cs_hour": 20, "cs_minute": 0}
EOF
printf '{"online_players": 128}' >"$run/www/stats.json"

# the installed client before the update: the launcher's folder, version 1.0.0, and a
# main.exe that exits at once (the package does not bring one)
template="$run/template"
mkdir -p "$template"
cp -r "$root/assets" "$template/Launcher"
printf '1.0.0' >"$template/Launcher/version.txt"
cp /bin/true "$template/main.exe"

# --- nginx over TLS on a free loopback port ---
port=$(free_port)
origin="https://127.0.0.1:$port"
nginx_user=""
((EUID == 0)) && nginx_user="user root root;"
cat >"$run/nginx/nginx.conf" <<EOF
$nginx_user
daemon off;
worker_processes 2;
pid $run/nginx/nginx.pid;
error_log $run/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  # what the package's requests fetched, for the phases that count bytes
  log_format package '\$status \$body_bytes_sent "\$http_range"';
  client_body_temp_path $run/nginx/body;
  proxy_temp_path $run/nginx/proxy;
  fastcgi_temp_path $run/nginx/fastcgi;
  uwsgi_temp_path $run/nginx/uwsgi;
  scgi_temp_path $run/nginx/scgi;
  sendfile on;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $run/certs/server.pem;
    ssl_certificate_key $run/certs/server.key;
    location = /update/update.zip {
      default_type application/zip;
      alias $package/update.zip;
      access_log $run/nginx/package.log package;
    }
    location = /config.json { default_type application/json; alias $run/www/config.json; }
    location = /api/stats { default_type application/json; alias $run/www/stats.json; }
  }
}
EOF
/usr/sbin/nginx -p "$run/nginx" -c "$run/nginx/nginx.conf" 2>>"$run/nginx/error.log" &
pids+=($!)
serving() { curl -sf --cacert "$ca" -o /dev/null "$origin/config.json"; }
logs_on_failure=("$run/nginx/error.log")
wait_for 50 serving || fail "nginx did not start"
logs_on_failure=()

# --- the display ---
launcher_env=(XDG_RUNTIME_DIR="$run/xdg" XDG_CONFIG_HOME="$run/config")
if [[ $display_mode == xvfb ]]; then
  # with a compositor, as every Windows desktop has: the card's transparent corners
  logs_on_failure=("$run/xvfb.log")
  start_desktop 1280x1024x24 "$run/xvfb.log"
  logs_on_failure=()
  launcher_env+=(QT_QPA_PLATFORM=xcb)
  display_text="Xvfb with Qt's xcb plugin and a compositor"
else
  launcher_env+=(QT_QPA_PLATFORM=offscreen)
  display_text="Qt's offscreen plugin, no X server"
fi

results="$run/results.tsv"
: >"$results"
record() { printf '%s\t%s\n' "$1" "$2" >>"$results"; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.6f}')" "$1" "$2"; }
# "bench KEY=VALUE" from a driver's log
value() { sed -n "s/^bench $2=//p" "$1" | tail -n1; }
load_average() { cut -d" " -f1-3 /proc/loadavg; }
jobs_n=$(nproc)

# The package's requests so far, and the bytes nginx sent for those after MARK (a count
# that package_requests gave earlier).
package_requests() { if [[ -f $run/nginx/package.log ]]; then wc -l <"$run/nginx/package.log"; else echo 0; fi; }
package_bytes_since() {
  if [[ -f $run/nginx/package.log ]]; then
    tail -n +"$(($1 + 1))" "$run/nginx/package.log" | awk '{ sum += $2 } END { print sum + 0 }'
  else
    echo 0
  fi
}

# More measured phases, each run in every round after START's (c), on the ready game
# folder "$run/game" (FULL CHECK done, the manifest written): add_phase NAME FUNCTION
# [GOAL]. FUNCTION is called with the round's number and the driver's log to write; it
# runs what it measures and reports each figure with
#   record_phase NAME FIGURE VALUE
# A figure whose name ends in "_s" is seconds and is printed beside FULL CHECK with its
# ratio to it; GOAL, when given, is that ratio's goal for the figure "time_s". Any other
# figure (bytes fetched, say) is printed as it is. A phase leaves "$run/game" ready for
# the next, or makes its own copy (cp -a "$run/game" ...) to damage.
phases=()
declare -A phase_functions=()
add_phase() {
  phases+=("$1")
  phase_functions[$1]=$2
  [[ -n ${3:-} ]] && record "goal:$1" "$3"
  return 0
}
record_phase() { record "phase:$1:$2" "$3"; }
run_driver() { # LOG GAME_FOLDER MODE: the driver in that folder; fails the bench on error
  (cd "$2" && env "${launcher_env[@]}" ${BENCH_WRAP:-} "$driver" "$3" "$origin" "$ca") >"$1" 2>&1 ||
    { logs_on_failure=("$1"); fail "$3 in $2"; }
}

# FULL CHECK on the ready folder: the published version is the installed one, so no
# package is downloaded. The bytes of the package it fetches are counted as well.
ready_phase() {
  local log=$2 mark
  mark=$(package_requests)
  run_driver "$log" "$run/game" full-check
  ready_s=$(value "$log" full_check_s)
  record_phase ready time_s "$ready_s"
  record_phase ready package_bytes "$(package_bytes_since "$mark")"
}
add_phase ready ready_phase
# A repair: one covered file of about 4 MiB (the one nearest that size) damaged in a copy
# of the ready folder; FULL CHECK verifies, fetches that member by ranges and places it.
repair_phase() {
  local log=$2 copy=$run/repair mark file
  rm -rf "$copy"
  cp -a "$run/game" "$copy"
  file=$(python3 - "$copy" "$package/covered.txt" <<'EOF'
import os, sys
names = [l.rstrip("\n") for l in open(sys.argv[2]) if l.strip()]
sizes = {n: os.path.getsize(os.path.join(sys.argv[1], n)) for n in names}
print(min(names, key=lambda n: abs(sizes[n] - (4 << 20))))
EOF
)
  python3 - "$copy/$file" <<'EOF'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0, 2)
    f.seek(f.tell() // 2)
    byte = f.read(1)
    f.seek(-1, 1)
    f.write(bytes([byte[0] ^ 0xFF]))
EOF
  # as before the whole FULL CHECK: the copy's writing-back must not weigh on the repair
  sync
  mark=$(package_requests)
  run_driver "$log" "$copy" full-check
  grep -qF "[UPDATE] Repaired $file" "$log" || { logs_on_failure=("$log"); fail "the repair of $file"; }
  cmp -s "$copy/$file" "$run/game/$file" || fail "the repaired $file differs"
  record_phase repair time_s "$(value "$log" full_check_s)"
  # what the repair costs beyond the verification that a ready folder's FULL CHECK does too
  record_phase repair beyond_ready_s "$(elapsed "$ready_s" "$(value "$log" full_check_s)")"
  record_phase repair package_bytes "$(package_bytes_since "$mark")"
  record_phase repair file_bytes "$(stat -c %s "$copy/$file")"
  rm -rf "$copy"
}
add_phase repair repair_phase 0.05

# A resume: a fresh folder holding the first half of update.zip and the state a broken
# download leaves; FULL CHECK asks for the rest and completes the update.
resume_phase() {
  local log=$2 copy=$run/resume mark size half etag
  rm -rf "$copy"
  cp -a "$template" "$copy"
  size=$(stat -c %s "$package/update.zip")
  half=$((size / 2))
  head -c "$half" "$package/update.zip" >"$copy/update.zip"
  etag=$(curl -sI --cacert "$ca" "$origin/update/update.zip" | tr -d '\r' | sed -n 's/^[Ee][Tt]ag: //p')
  [[ -n $etag ]] || fail "nginx sent no ETag for the package"
  python3 -c 'import json, sys; print(json.dumps({"url": sys.argv[1], "validator": sys.argv[2], "size": int(sys.argv[3])}))' \
    "$origin/update/update.zip" "$etag" "$size" >"$copy/update.zip.state"
  sync
  mark=$(package_requests)
  run_driver "$log" "$copy" full-check
  grep -qF "[UPDATE] Download resumes at $half of $size" "$log" ||
    { logs_on_failure=("$log"); fail "the download did not resume"; }
  record_phase resume time_s "$(value "$log" full_check_s)"
  record_phase resume package_bytes "$(package_bytes_since "$mark")"
  # the first attempt's half and what this one fetched, against the package (goal 1.05 x)
  record_phase resume both_attempts_bytes "$((half + $(package_bytes_since "$mark")))"
  record_phase resume package_size "$size"
  rm -rf "$copy"
}
add_phase resume resume_phase
# This tree's FULL CHECK on a fresh "$run/game", which the later measurements use.
this_full_check() {
  local log="$run/logs/full-check-$1.log"
  rm -rf "$run/game" "$run/ref"
  cp -a "$template" "$run/game"
  sync
  (cd "$run/game" && env "${launcher_env[@]}" ${BENCH_WRAP:-} "$driver" full-check "$origin" "$ca" ${idle_arg:+"$idle_arg"}) \
    >"$log" 2>&1 || { logs_on_failure=("$log"); fail "FULL CHECK in round $1"; }
  record full_check "$(value "$log" full_check_s)"
  record peak_rss_kib "$(value "$log" peak_rss_kib)"
  if [[ -n $idle_arg ]]; then
    record idle_cpu_pct "$(value "$log" idle_cpu_pct)"
    record idle_seconds "$(value "$log" idle_seconds)"
    record idle_repaints "$(value "$log" idle_repaints)"
    record idle_repaint_seconds "$(value "$log" idle_repaint_seconds)"
  fi
}
# The other driver's FULL CHECK, on a fresh folder of its own that goes afterwards.
other_full_check() {
  local log="$run/logs/full-check-other-$1.log"
  rm -rf "$run/game-other"
  cp -a "$template" "$run/game-other"
  sync
  (cd "$run/game-other" &&
    env "${launcher_env[@]}" ${BENCH_WRAP:-} "$other_driver" full-check "$origin" "$ca" ${idle_arg:+"$idle_arg"}) \
    >"$log" 2>&1 || { logs_on_failure=("$log"); fail "the other driver's FULL CHECK in round $1"; }
  record full_check_other "$(value "$log" full_check_s)"
  [[ -n $idle_arg ]] && record idle_cpu_pct_other "$(value "$log" idle_cpu_pct)"
  rm -rf "$run/game-other"
  sync
}
tree="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "no git")"
[[ -n "$(git -C "$root" status --porcelain -- src CMakeLists.txt 2>/dev/null)" ]] && tree+=" with uncommitted changes in src/"
echo "Set $set_name, $rounds round(s), origin $origin, $display_text; load average $(load_average)"
for round in $(seq "$rounds"); do
  record load_average "$(load_average)"
  # (a) FULL CHECK on a fresh game folder; with another driver, the two take turns at going
  # first, so that neither gains from the order
  idle_arg=""
  ((round == rounds && idle > 0)) && idle_arg=$idle
  if [[ -n $other_driver ]] && ((round % 2 == 0)); then
    other_full_check "$round"
    this_full_check "$round"
  else
    this_full_check "$round"
    [[ -z $other_driver ]] || other_full_check "$round"
  fi

  # (b) the same work by the tools, in sequence, on a fresh folder
  mkdir -p "$run/ref/game"
  cp /bin/true "$run/ref/game/main.exe"
  { cat "$package/covered.txt"; echo main.exe; } >"$run/ref/covered.txt"
  sync
  start=$EPOCHREALTIME
  curl -sSf --cacert "$ca" -o "$run/ref/update.zip" "$origin/update/update.zip"
  bsdtar -xf "$run/ref/update.zip" -C "$run/ref/game"
  (cd "$run/ref/game" && xargs -d '\n' -a "$run/ref/covered.txt" md5sum >/dev/null)
  record reference "$(elapsed "$start" "$EPOCHREALTIME")"

  # the launcher's manifest against md5sum of the same files, once
  if ((round == 1)); then
    python3 - "$run/game/update_hashes.json" "$run/ref/game" "$run/ref/covered.txt" <<'EOF' >>"$results"
import hashlib, json, sys
manifest = json.load(open(sys.argv[1]))
wanted = [line.rstrip("\n") for line in open(sys.argv[3])]
same = sorted(manifest) == sorted(wanted) and all(
    hashlib.md5(open(f"{sys.argv[2]}/{path}", "rb").read()).hexdigest() == manifest[path]
    for path in wanted)
print(f"manifest_matches\t{'yes' if same else 'NO'}")
print(f"covered_files\t{len(wanted)}")
EOF
  fi
  rm -rf "$run/ref"

  # (b2) the download alone, to memory
  start=$EPOCHREALTIME
  curl -sSf --cacert "$ca" -o /dev/null "$origin/update/update.zip"
  record download "$(elapsed "$start" "$EPOCHREALTIME")"

  # (b3) the package piped into bsdtar as it arrives, then md5sum on every core
  mkdir -p "$run/ref/game"
  cp /bin/true "$run/ref/game/main.exe"
  { cat "$package/covered.txt"; echo main.exe; } >"$run/ref/covered.txt"
  covered_n=$(wc -l <"$run/ref/covered.txt")
  sync
  start=$EPOCHREALTIME
  curl -sSf --cacert "$ca" "$origin/update/update.zip" | bsdtar -xf - -C "$run/ref/game"
  (cd "$run/ref/game" && xargs -d '\n' -a "$run/ref/covered.txt" -P "$jobs_n" \
    -n $(((covered_n + jobs_n - 1) / jobs_n)) md5sum >/dev/null)
  record piped_parallel "$(elapsed "$start" "$EPOCHREALTIME")"
  rm -rf "$run/ref"

  # (c) START's verification on the ready folder, against md5sum of the manifest's files
  python3 -c 'import json, sys; print("\n".join(json.load(open(sys.argv[1]))))' \
    "$run/game/update_hashes.json" >"$run/manifest-files.txt"
  sync
  log="$run/logs/start-$round.log"
  (cd "$run/game" && env "${launcher_env[@]}" "$driver" start "$origin" "$ca") >"$log" 2>&1 ||
    { logs_on_failure=("$log"); fail "START in round $round"; }
  record start "$(value "$log" start_s)"
  files=$(wc -l <"$run/manifest-files.txt")
  start=$EPOCHREALTIME
  (cd "$run/game" && xargs -d '\n' -a "$run/manifest-files.txt" md5sum >/dev/null)
  record md5sum_1 "$(elapsed "$start" "$EPOCHREALTIME")"
  start=$EPOCHREALTIME
  (cd "$run/game" && xargs -d '\n' -a "$run/manifest-files.txt" -P "$jobs_n" \
    -n $(((files + jobs_n - 1) / jobs_n)) md5sum >/dev/null)
  record md5sum_n "$(elapsed "$start" "$EPOCHREALTIME")"

  for phase in "${phases[@]}"; do
    "${phase_functions[$phase]}" "$round" "$run/logs/$phase-$round.log"
  done
  echo "  round $round of $rounds done; load average $(load_average)"
done

# the logs stay in build/bench/run/logs; the game folder goes
rm -rf "$run/game"
zip_bytes=$(stat -c %s "$package/update.zip")
python3 "$root/bench/report.py" "$results" --set "$set_name" --files "$count" --bytes "$total" \
  --zip-bytes "$zip_bytes" --rounds "$rounds" --cores "$jobs_n" --display "$display_text" --tree "$tree"
