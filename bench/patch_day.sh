#!/usr/bin/env bash
# Patch day: many players' launchers update at the same moment through a caching nginx in
# front of the launcher host, as operators run it. One command:
#
#   bench/patch_day.sh [--clients N] [--files N] [--size MIB] [--changed PERCENT]
#
#   --clients  launchers updating at once (default 100), each in a game folder of its own
#   --files    files of the client (default 400)
#   --size     the client's size in MiB (default 48)
#   --changed  the share of the files that the new version changes (default 5)
#
# The origin is nginx over TLS on loopback, serving the published versions; a second
# nginx over TLS proxies it with a cache (one fetch from the origin for many players:
# proxy_cache_lock). Every client starts from the old version, installed and verified, and
# runs the headless update of bench/patch_client.cpp against the proxy, in two arms, each
# with the proxy's cache empty: once with the host publishing no index (every client takes
# the whole package), once with the publish tool's signed index and the launchers built
# with the operator's key (each checks the signature and fetches only the members that
# changed, by ranges). Printed for each arm: the bytes the origin and the proxy sent,
# against the package's size, and the time until the last client holds the new version.
# Every client's files are then compared with the new version's. Everything is made under
# build/bench-patch-day/; nginx is stopped at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib_name=patch_day
source "$root/scripts/lib.sh"
out="$root/build/bench-patch-day"

clients=100
files=400
size_mib=48
changed=5
while (($#)); do
  case "$1" in
    --clients) clients=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --size) size_mib=$2; shift 2 ;;
    --changed) changed=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
  esac
done
for number in "$clients" "$files" "$size_mib"; do
  [[ $number =~ ^[1-9][0-9]*$ ]] || { echo "--clients, --files and --size are whole numbers above 0" >&2; exit 2; }
done
[[ $changed =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "--changed is a percentage" >&2; exit 2; }

"$root/scripts/deps.sh" bench

# --- the headless client, a Release build of its own, first without a signing key ---
build="$out/build"
client_build() { # SIGNING_KEY
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVANOR_TESTS=OFF \
    -DLAUNCHER_SIGNING_KEY="$1" >/dev/null
  cmake --build "$build" -j6 --target patch_client kelvanor-publish >/dev/null
}
client_build ""
client="$build/bench/patch_client"
publisher="$build/kelvanor-publish"

# --- the two versions, cached by their parameters ---
data="$out/data/$files-$size_mib-$changed"
if [[ ! -d $data/new ]]; then
  say "making the client's two versions in $data"
  rm -rf "$data"
  python3 "$root/bench/make_clients.py" "$data" $((size_mib * 1024 * 1024)) "$files" "$changed"
fi

run="$out/run"
rm -rf "$run"
mkdir -p "$run"/{origin,proxy,webroot,cache}
"$root/scripts/make-certs.sh" "$run/certs" >/dev/null
ca="$run/certs/ca.pem"
# the operator's key pair; the index arm's launchers are built with its public half
minisign -G -W -p "$run/launcher.pub" -s "$run/launcher.key" >/dev/null

# The version published as an operator does, with the publish tool.
publish() { # VERSION FOLDER
  "$publisher" "$2" "$run/webroot" --version "$1" --sign "$run/launcher.key" \
    >"$run/publish-$1.log" 2>&1 </dev/null ||
    { logs_on_failure+=("$run/publish-$1.log"); fail "publishing $1"; }
}

# --- the origin and the caching proxy, nginx over TLS on free loopback ports ---
origin_port=$(free_port)
proxy_port=$(free_port)
origin="https://127.0.0.1:$origin_port"
proxy="https://127.0.0.1:$proxy_port"
nginx_user=""
((EUID == 0)) && nginx_user="user root root;"
nginx_head() { # FOLDER
  cat <<EOF
$nginx_user
daemon off;
worker_processes 4;
pid $1/nginx.pid;
error_log $1/error.log warn;
events { worker_connections 1024; }
EOF
}
temp_paths() { # FOLDER
  local kind
  for kind in client_body proxy fastcgi uwsgi scgi; do echo "  ${kind}_temp_path $1/$kind;"; done
}
{
  nginx_head "$run/origin"
  cat <<EOF
http {
  log_format sent '\$status \$body_bytes_sent "\$http_range" \$request_uri';
  access_log $run/origin/access.log sent;
$(temp_paths "$run/origin")
  sendfile on;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$origin_port ssl;
    ssl_certificate $run/certs/server.pem;
    ssl_certificate_key $run/certs/server.key;
    root $run/webroot;
  }
}
EOF
} >"$run/origin/nginx.conf"
{
  nginx_head "$run/proxy"
  cat <<EOF
http {
  log_format sent '\$status \$body_bytes_sent "\$http_range" \$upstream_cache_status \$request_uri';
  access_log $run/proxy/access.log sent;
$(temp_paths "$run/proxy")
  proxy_cache_path $run/cache levels=1:2 keys_zone=packages:10m max_size=10g inactive=1d use_temp_path=off;
  server {
    listen 127.0.0.1:$proxy_port ssl;
    ssl_certificate $run/certs/server.pem;
    ssl_certificate_key $run/certs/server.key;
    location / {
      proxy_pass $origin;
      proxy_ssl_trusted_certificate $ca;
      proxy_ssl_verify on;
      proxy_ssl_name localhost;
      proxy_http_version 1.1;
      proxy_cache packages;
      proxy_cache_valid 200 1h;
      # the first miss fetches the whole package once; the others wait for it, however
      # long a large package takes
      proxy_cache_lock on;
      proxy_cache_lock_timeout 10m;
      proxy_cache_lock_age 10m;
    }
    # what names the version of the moment is never kept
    location ~ ^/(config\\.json|update/index\\.json(\\.minisig)?)\$ { proxy_pass $origin; proxy_ssl_trusted_certificate $ca; proxy_ssl_verify on; proxy_ssl_name localhost; }
  }
}
EOF
} >"$run/proxy/nginx.conf"
start_nginx() { # SERVER
  /usr/sbin/nginx -p "$run/$1" -c "$run/$1/nginx.conf" 2>>"$run/$1/error.log" &
  pids+=($!)
  eval "${1}_pid=$!"
}
start_nginx origin
start_nginx proxy
serving() { curl -sf --cacert "$ca" -o /dev/null "$1/config.json"; }
logs_on_failure=("$run/origin/error.log" "$run/proxy/error.log")
publish 1.0.0 "$data/old"
wait_for 50 serving "$origin" || fail "the origin's nginx did not start"
wait_for 50 serving "$proxy" || fail "the proxy's nginx did not start"

# --- the old version installed and verified once, then copied for every client ---
base="$run/base"
mkdir -p "$base"
cp -r "$root/assets" "$base/Launcher"
cp /bin/true "$base/main.exe"
(cd "$base" && "$client" "$origin" "$ca" 1.0.0) >"$run/base.log" 2>&1 ||
  { logs_on_failure+=("$run/base.log"); fail "installing the old version"; }
publish 1.1.0 "$data/new"
package_size=$(stat -c %s "$run/webroot/update/update.zip")
mkdir -p "$run/published"
mv "$run/webroot/update/index.json"{,.minisig} "$run/published/"

sum_bytes() { awk '{ sum += $2 } END { printf "%.0f\n", sum }' "$1"; }
# what the origin sent of the packages alone, beside the index and the configuration
package_bytes() { awk '$NF ~ /update\.zip$/ { sum += $2 } END { printf "%.0f\n", sum }' "$1"; }

# One arm: every client at once from a fresh copy of the old version, through a proxy
# whose cache starts empty. Its figures go to $run/figures.
patch_day() { # NAME
  say "copying the old version for $clients clients"
  local k
  for k in $(seq "$clients"); do rm -rf "$run/client$k"; cp -a "$base" "$run/client$k"; done
  kill "$proxy_pid"
  wait "$proxy_pid" 2>/dev/null || true
  rm -rf "$run/cache" && mkdir "$run/cache"
  start_nginx proxy
  wait_for 50 serving "$proxy" || fail "the proxy's nginx did not start again"
  : >"$run/origin/access.log"
  : >"$run/proxy/access.log"

  say "$1: $clients clients update from 1.0.0 to 1.1.0 through the caching proxy"
  local client_pids=() failed=0 pid started ended
  started=$(date +%s.%N)
  for k in $(seq "$clients"); do
    (cd "$run/client$k" && exec "$client" "$proxy" "$ca" 1.1.0) >"$run/$1-client$k.log" 2>&1 &
    client_pids+=($!)
  done
  for pid in "${client_pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  ended=$(date +%s.%N)
  ((failed == 0)) || { logs_on_failure+=("$run/$1-client1.log"); fail "$1: $failed clients failed (logs in $run)"; }

  # every client holds the new version's files
  for k in $(seq "$clients"); do
    for top in Data Bin; do
      diff -rq "$data/new/$top" "$run/client$k/$top" >/dev/null ||
        fail "$1: client $k does not hold the new version's $top"
    done
    [[ $(cat "$run/client$k/Launcher/version.txt") == 1.1.0 ]] || fail "$1: client $k does not record 1.1.0"
  done
  echo "$1 $(sum_bytes "$run/origin/access.log") $(package_bytes "$run/origin/access.log")" \
    "$(sum_bytes "$run/proxy/access.log") $started $ended" >>"$run/figures"
}
: >"$run/figures"
patch_day whole # the host publishes no index: every client takes the whole package
mv "$run/published/index.json"{,.minisig} "$run/webroot/update/"
client_build "$(sed -n 2p "$run/launcher.pub")"
patch_day index # with the signed index: each fetches only the members that changed

python3 - "$clients" "$package_size" "$run/figures" <<'EOF'
import sys
clients, package = int(sys.argv[1]), int(sys.argv[2])
mib = 1024 * 1024
print(f"patch day: {clients} clients, package {package / mib:.1f} MiB")
arms = {}
for line in open(sys.argv[3]):
    name, origin, origin_package, proxy, started, ended = line.split()
    arms[name] = (int(origin), int(origin_package), int(proxy), float(ended) - float(started))
labels = {"whole": "whole package", "index": "signed index"}
for name, (origin, origin_package, proxy, seconds) in arms.items():
    print(f"  {labels[name]:<15} origin sent {origin / mib:7.1f} MiB ({origin / package:.2f} x the package;"
          f" of the package itself {origin_package / package:.2f} x)"
          f"   proxy sent {proxy / mib:8.1f} MiB ({proxy / package:.2f} x)   all updated in {seconds:.1f} s")
if arms.get("whole", (0, 0, 0))[2] and "index" in arms:
    print(f"  with the index the clients fetched {arms['index'][2] / arms['whole'][2]:.3f} x"
          " what they fetched without it")
EOF
