#!/bin/sh
# The Windows lane: the Qt-free library and its tests cross-built with MinGW-w64, the
# whole program and all its tests built against the libraries of scripts/windows-deps.sh,
# both test suites run under Wine on a virtual display, then a run of the program and its
# setup program (scripts/windows-program.sh). Needs what scripts/deps.sh installs.
set -eu
cd "$(dirname "$0")/.."

if [ "${KELVANOR_LANE_DISPLAY:-}" != "yes" ]; then
  lane_began=$(date +%s)
  cmake --preset windows-cross
  cmake --build --preset windows-cross
  # built here, or taken from the cache
  KELVANOR_WINDOWS_DEPS="$(scripts/windows-deps.sh | tail -n 1)"
  export KELVANOR_WINDOWS_DEPS
  cmake --preset windows
  cmake --build --preset windows
  # the tests' windows need a display; -a picks a free one
  KELVANOR_LANE_DISPLAY=yes xvfb-run -a "$0" "$@"
  # the whole program, its setup program and a run of both under Wine, on a display and
  # in a Wine prefix of its own
  scripts/windows-program.sh
  echo "The Windows lane took $(($(date +%s) - lane_began)) s"
  exit 0
fi

# One wine server for each suite, started on the display: tests that take turns on the
# desktop would otherwise each pay for a new one. Wine's own services start with the
# first program and live on with the server; started here, they hold no test's output.
# The prefix is made before, with a passing server: a persistent server of a prefix
# made afresh after it would be left behind, holding the lane's output open.
run_suite() {  # PRESET [CTEST ARGUMENT...]
  preset=$1
  shift
  export WINEPREFIX="$PWD/build/$preset/wineprefix"
  sh cmake/wine-run.sh "$WINEPREFIX" cmd /c exit </dev/null >/dev/null 2>&1
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w
  /usr/lib/wine/wineserver -p
  sh cmake/wine-run.sh "$WINEPREFIX" cmd /c exit </dev/null >/dev/null 2>&1
  status=0
  # Now and then, on a loaded machine, Wine ends a program before it has run a line (no
  # output, a hundredth of a second). Such a test gets a second start; one that fails
  # twice fails the lane.
  ctest --preset "$preset" --repeat until-pass:2 "$@" || status=$?
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  return $status
}
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
run_suite windows-cross "$@"
lane_status=0
run_suite windows "$@" || lane_status=$?

# Every skip of the whole program's tests with the reason the test gives; a skip
# without one fails the lane.
awk '/: Skipped$/ { if ((getline why) > 0) reason = why; next }
     /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
       name = $4
       if (reason == "") { print "skipped without a reason: " name; bad = 1 }
       else print "skipped " name ": " reason
       reason = ""
     }
     END { exit bad }' build/windows/Testing/Temporary/LastTest.log || lane_status=1
exit $lane_status
