#!/usr/bin/env bash
# Runs the two-task host program (two_tasks.S) under Wine in the folder of the NE files: passes
# when both copies got their own events back and the log shows them crossing inside the module
# (one coming out of an event while the other, which went in after it, is still inside).
# run_two_tasks.sh DIR PREFIX WINE; exits 77 (skipped, with the reason) only where Wine is not
# installed.
set -euo pipefail
dir=$1 prefix=$2 wine=$3
if [ -z "$wine" ]; then
    echo "SKIPPED: the check of two tasks needs wine (wine32:i386); scripts/setup installs it"
    exit 77
fi
# A program that crashes ends at once, without a debugger waiting for someone.
export WINEARCH=win32 WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
if [ ! -f "$prefix/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
fi
cd "$dir"
rm -f TASK1.TXT TASK2.TXT TASKS.LOG
timeout 120 "$wine" TWOTASKS.EXE || true
status=0
for copy in 1 2; do
    verdict=$({ tr -d '\r' < "TASK$copy.TXT"; } 2>/dev/null || echo "no verdict: the copy did not end")
    echo "copy $copy of the host: $verdict"
    [ "$verdict" = ok ] || status=1
done
touch TASKS.LOG
echo "in and out of events: $(tr -d '\r' < TASKS.LOG | tr '\n' ',' | sed 's/,$//')"
crossed=$(tr -d '\r' < TASKS.LOG | awk '
    $2 == "in" { inside[$1] = ++order }
    $2 == "out" { for (other in inside) if (other != $1 && inside[other] > inside[$1]) met = 1
                  delete inside[$1] }
    END { print met ? "yes" : "no" }')
if [ "$crossed" != yes ]; then
    echo "the copies never crossed inside the module: Wine ran them one after the other"
    status=1
fi
exit $status
