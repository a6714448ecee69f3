#!/bin/sh
# Fails when a C++ file of the project differs from what .clang-format makes of it.
#   scripts/check-format.sh          checks
#   scripts/check-format.sh --fix    rewrites the files in place
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  echo "$files" | xargs clang-format -i
else
  echo "$files" | xargs clang-format --dry-run --Werror
  echo "format holds: $(echo "$files" | wc -l) files"
fi
