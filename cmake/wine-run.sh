#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# PREFIX is the build folder's own Wine prefix; no display is needed for console programs.
set -e
# Wine wants an absolute prefix path.
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installation prompts when the prefix is created.
export WINEDLLOVERRIDES="mscoree,mshtml="
if command -v wine >/dev/null 2>&1; then
  wine=wine
elif command -v wine64 >/dev/null 2>&1; then
  wine=wine64
else
  wine=/usr/lib/wine/wine64
fi
exec "$wine" "$@"
