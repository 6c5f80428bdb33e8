#!/usr/bin/env bash
# Cross-builds the Windows program and its unit tests (windows preset) and runs
# the tests under wine, in a wine prefix of their own that is removed after.
set -euo pipefail
cd "$(dirname "$0")/.."

WINEPREFIX="$(mktemp -d /tmp/launcher-wine.XXXXXX)"
export WINEPREFIX WINEDEBUG=-all
# One wine server for the whole run: each test case is a process of its own.
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineserver -p
wineboot --init >/dev/null 2>&1

scripts/build.sh windows
# Wine starts some of its own services on demand, with the standard handles
# of the program that first needs them (scripts/wine-run.sh keeps ctest from
# waiting on them). Started here first, with none, they are up before the
# timed cases run.
scripts/wine-run.sh build-windows/launcher_tests.exe \
  --gtest_filter='OverlayTest.*:DefaultBrowser.*:ChildProcessWin32Test.Merges*' \
  </dev/null >/dev/null 2>&1 || true
ctest --preset windows -j "$(nproc)"
