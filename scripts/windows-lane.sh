#!/bin/sh
# The Windows lane: the Qt-free library and its tests cross-built with MinGW-w64 and
# run under Wine on a virtual display. Needs what scripts/deps.sh installs.
# Arguments go to ctest (for example -R WindowTitle).
set -eu
cd "$(dirname "$0")/.."

cmake --preset windows-cross
cmake --build --preset windows-cross
# the tests' windows need a display; -a picks a free one
xvfb-run -a ctest --preset windows-cross "$@"
