#!/usr/bin/env bash
# Every test: the Linux build with its widget tests, the fuzzers for a bounded time, the
# suite again under the address and undefined-behaviour sanitizers, a small patch day
# (the publish tool's signed output served by nginx, updated by launchers built with the
# key), then the Windows lane under Wine. Each step prints what it cost.
set -euo pipefail
cd "$(dirname "$0")/.."

step() {
  local started=$SECONDS
  "$@"
  echo "test.sh: '$*' took $((SECONDS - started)) s"
}

linux() {
  cmake --preset dev
  cmake --build --preset dev
  python3 scripts/check-layers.py
  scripts/check-format.sh
  scripts/check-tidy.sh
  ctest --preset dev
}

scripts/deps.sh test

step linux
step scripts/fuzz.sh
step scripts/sanitizers.sh
step bench/patch_day.sh --clients 4 --files 60 --size 6
step scripts/windows-lane.sh
