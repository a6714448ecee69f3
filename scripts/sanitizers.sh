#!/usr/bin/env bash
# The whole Linux test suite under AddressSanitizer (with its leak check) and under
# UndefinedBehaviorSanitizer. Any report ends the process that makes it, so its test fails
# (the presets stop at the first report, and the leak check knows exactly one leak of Qt's
# offscreen plugin: tests/lsan.supp).
# Usage: scripts/sanitizers.sh [asan|ubsan ...]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
((${#presets[@]})) || presets=(asan ubsan)
for preset in "${presets[@]}"; do
  started=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  built=$SECONDS
  ctest --preset "$preset"
  echo "sanitizers: $preset: build $((built - started)) s, tests $((SECONDS - built)) s"
done
