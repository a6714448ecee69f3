#!/usr/bin/env bash
# Runs the benchmarks and sets the digest beside the system's md5sum on the same data.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev --target manifest_bench
build/dev/bench/manifest_bench
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
head -c $((256 * 1024 * 1024)) /dev/zero | tr '\0' 'k' >"$data/data.dll"
echo "md5sum of the same 256 MiB:"
/usr/bin/env time -f "  %e s, peak %M KiB" md5sum "$data/data.dll" 2>&1 || { start=$(date +%s.%N); md5sum "$data/data.dll"; echo "  $(echo "$(date +%s.%N) - $start" | bc) s"; }
