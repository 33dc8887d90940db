#!/bin/sh
# run-with-display.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under Wine on an X
# display of its own (Xvfb), in its own Wine prefix and wine server, and stops both afterwards.
# The window tests need a real display; the other Windows tests run without one. With
# CV_WINE_DPI set the prefix's display is scaled to that many dots per inch.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
shift
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
command -v Xvfb >/dev/null || { echo "Xvfb is missing; run scripts/setup" >&2; exit 1; }

work=$(mktemp -d)
xvfb=""
cleanup() {
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display itself and writes its number.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
i=0
while [ ! -s "$work/display" ]; do
  i=$((i + 1))
  [ $i -le 100 ] || { echo "Xvfb did not start" >&2; exit 1; }
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb ended at start" >&2; exit 1; }
  sleep 0.1
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# The prefix's server and its helper processes start here with their output on /dev/null, so
# that none holds the test's output open; the first start also creates the prefix.
WINEPREFIX="$prefix" "$wineserver" -p </dev/null >/dev/null 2>&1 || true
"$root/cmake/wine-run.sh" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1 || true
# CV_WINE_DPI: a scaled display, as Windows' display settings would give it. Wine reads it when
# its server starts, so the server is started again.
if [ -n "${CV_WINE_DPI:-}" ]; then
  "$root/cmake/wine-run.sh" "$prefix" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
    /d "$CV_WINE_DPI" /f </dev/null >/dev/null 2>&1
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  WINEPREFIX="$prefix" "$wineserver" -w 2>/dev/null || true
  WINEPREFIX="$prefix" "$wineserver" -p </dev/null >/dev/null 2>&1
fi
"$root/cmake/wine-run.sh" "$prefix" "$@"
