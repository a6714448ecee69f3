#!/bin/sh
# Runs a Windows program under Wine in the given prefix and passes its exit status on.
#   wine-run.sh PREFIX PROGRAM [ARGUMENT...]
# The display is the caller's (the lane runs under xvfb-run); none is started here.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
prefix=$1
shift

wine=${KELVANOR_WINE:-/usr/lib/wine/wine64}
export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# no Mono or Gecko installer on first start: nothing here needs them, and they would ask
export WINEDLLOVERRIDES="mscoree=;mshtml="
# Qt's offscreen platform (the widget tests') reads fonts from a folder, and a Windows
# Qt has none of its own: it gets the face that fontconfig gives the Linux build for the
# widgets' Helvetica, so that text measures the same under Wine as natively. Wine keeps
# Linux's QT_ variables from Windows programs and hands them WINEQT_ ones without WINE.
export WINEQT_QPA_FONTDIR="${WINEQT_QPA_FONTDIR:-Z:/usr/share/fonts/truetype/dejavu}"

mkdir -p "$(dirname "$prefix")"
# ctest starts several programs at once; the first one builds the prefix while the
# others wait, so none of them sees a half-made one.
(
  flock 9
  if [ ! -e "$prefix/.initialised" ]; then
    rm -rf "$prefix"
    if ! "$wine" wineboot -i >"$prefix.log" 2>&1; then
      echo "wine-run.sh: could not set up the Wine prefix $prefix (see $prefix.log)" >&2
      exit 1
    fi
    touch "$prefix/.initialised"
  fi
) 9>"$prefix.lock"

exec "$wine" "$@"
