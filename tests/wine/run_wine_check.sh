#!/usr/bin/env bash
# Runs the Wine check in the folder of the NE files: run_wine_check.sh DIR PREFIX WINE MINGW_CC.
# Exits 77 (skipped, with the reason) only where Wine or the MinGW compiler is not installed.
set -euo pipefail
dir=$1 prefix=$2 wine=$3 mingw=$4
if [ -z "$wine" ] || [ -z "$mingw" ]; then
    echo "SKIPPED: the Wine check needs wine (wine32:i386) and i686-w64-mingw32-gcc;" \
         "scripts/setup installs them"
    exit 77
fi
export WINEARCH=win32 WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
fi
cd "$dir"
exec "$wine" wine_check.exe
