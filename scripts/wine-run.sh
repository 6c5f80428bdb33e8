#!/usr/bin/env bash
# Runs a Windows program of the build under wine, quietly. The prefix is the
# caller's WINEPREFIX (scripts/test.sh makes a fresh one per run), else one
# kept in build-windows/.wine for work by hand.
#
# Wine starts some services of its own on demand (the desktop window, the
# service manager, ...), and they keep the standard handles of the program
# that first needed them for as long as the prefix lives. So the program
# writes into files, printed when it ends: whoever reads this script's output
# (ctest) sees its end when the program ends, whatever such a service holds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build-windows/.wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
status=0
wine "$@" >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
