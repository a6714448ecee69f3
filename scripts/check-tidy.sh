#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over every source of src/ the dev build compiles, with its
# compile commands; any finding fails. The Windows backend is not in that build.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ! -f build/dev/compile_commands.json ]]; then
  echo "check-tidy.sh: build/dev/compile_commands.json is missing; run cmake --preset dev" >&2
  exit 1
fi
# only the findings are shown, not the count of the system headers' silenced warnings
run-clang-tidy -j8 -quiet -p build/dev "^$PWD/src/.*\\.cpp$" 2>&1 |
  { grep -Ev '^clang-tidy-[0-9]+ |[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.|^Suppressed [0-9]+ warnings|^Use -header-filter' || true; }
echo "tidy holds: every source of src/ in build/dev"
