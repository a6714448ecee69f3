#!/usr/bin/env bash
# Installs the Debian packages a task needs, and nothing when they are all there.
# Usage: deps.sh build|demo|test|bench
set -euo pipefail

build=(cmake make g++ pkg-config qtbase5-dev libcurl4-openssl-dev libssl-dev libarchive-dev libsodium-dev
       nlohmann-json3-dev zlib1g-dev googletest libgtest-dev libgmock-dev libbenchmark-dev)
# the demo web service and the HTTPS test server, with certificates made on the spot
service=(python3 openssl ca-certificates)
display=(xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick xcompmgr fonts-dejavu-core)
# the whole Windows program: its libraries from source packages, the setup program, fonts
windows_lane=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev libz-mingw-w64-dev nsis fonts-wine unzip)
# archive fixtures for the update package's tests
archives=(zip p7zip-full curl)
# the fuzzers (libFuzzer with the address and undefined-behaviour sanitizers)
fuzzing=(clang-14 libclang-rt-14-dev)
# keys and signatures of the publish tool's and the publication's tests
signing=(minisign)
# the format and tidy checks of the test command
format=(clang-format clang-tidy)
# the benchmark: nginx over TLS, the command-line tools beside the launcher, a display
bench=(nginx libarchive-tools curl python3 openssl ca-certificates coreutils findutils xvfb xauth
       x11-utils xcompmgr minisign)

case "${1:-build}" in
  build) wanted=("${build[@]}") ;;
  demo) wanted=("${build[@]}" "${service[@]}" "${display[@]}") ;;
  test) wanted=("${build[@]}" "${service[@]}" "${display[@]}" "${windows_lane[@]}" "${archives[@]}" "${fuzzing[@]}" "${signing[@]}" "${format[@]}") ;;
  bench) wanted=("${build[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 build|demo|test|bench" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
