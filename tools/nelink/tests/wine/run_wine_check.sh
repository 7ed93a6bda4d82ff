#!/bin/sh
# run_wine_check.sh CHECK.EXE NEFILE PREFIX CHECK...: runs the Win32 check program under Wine
# (32-bit prefix PREFIX, made once) on the NE file. Exits 77, which CTest reports as skipped,
# with a line saying why, where Wine or the cross-compiled program is missing.
set -eu
exe=$1
ne=$2
prefix=$3
shift 3
if ! command -v wine >/dev/null 2>&1; then
    echo "SKIPPED: Wine is not installed (scripts/setup installs wine32:i386): the NE file was not checked under Wine"
    exit 77
fi
if command -v dpkg-query >/dev/null 2>&1 &&
    ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    echo "SKIPPED: wine32:i386 is not installed (scripts/setup installs it): the NE file was not checked under Wine"
    exit 77
fi
if [ ! -f "$exe" ]; then
    echo "SKIPPED: no Win32 cross compiler (gcc-mingw-w64-i686) built $exe: the NE file was not checked under Wine"
    exit 77
fi
export WINEARCH=win32 WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
        wine wineboot -i >/dev/null 2>&1
    fi
) 9>"$prefix.lock"
windows_path() {
    printf 'Z:%s' "$1" | tr / '\\'
}
wine "$exe" "$(windows_path "$ne")" "$@" </dev/null
