#!/bin/sh
# The Windows lane: the Qt-free library and its tests cross-built with MinGW-w64 and
# run under Wine on a virtual display, then the whole program (scripts/windows-program.sh).
# Needs what scripts/deps.sh installs.
set -eu
cd "$(dirname "$0")/.."

if [ "${KELVANOR_LANE_DISPLAY:-}" != "yes" ]; then
  lane_began=$(date +%s)
  cmake --preset windows-cross
  cmake --build --preset windows-cross
  # the tests' windows need a display; -a picks a free one
  KELVANOR_LANE_DISPLAY=yes xvfb-run -a "$0" "$@"
  # the whole program, its setup program and a run of both under Wine, on a display and
  # in a Wine prefix of its own
  scripts/windows-program.sh
  echo "The Windows lane took $(($(date +%s) - lane_began)) s"
  exit 0
fi

# One wine server for the whole run, started on the display: tests that take turns on
# the desktop would otherwise each pay for a new one. Wine's own services start with the
# first program and live on with the server; started here, they hold no test's output.
export WINEPREFIX="$PWD/build/windows-cross/wineprefix"
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
sh cmake/wine-run.sh "$WINEPREFIX" cmd /c exit </dev/null >/dev/null 2>&1
ctest --preset windows-cross "$@"
