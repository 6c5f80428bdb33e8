#!/usr/bin/env bash
# Runs a Windows program of the build under wine, quietly. The prefix is the
# caller's WINEPREFIX (scripts/test.sh makes a fresh one per run), else one
# kept in build-windows/.wine for work by hand.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build-windows/.wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
