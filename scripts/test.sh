#!/usr/bin/env bash
# Every test: the Linux build with its widget tests, then the Windows lane under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

cmake --preset dev
cmake --build --preset dev
python3 scripts/check-layers.py
ctest --preset dev

scripts/windows-lane.sh
