#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests in the
# release build, under both sanitizer builds and in the Windows build under
# wine, each fuzzer for a few seconds, then the whole-program and browser
# tests against build/launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh

for preset in release asan tsan; do
  echo "== unit tests: $preset"
  scripts/build.sh "$preset"
  ctest --preset "$preset" -j "$(nproc)"
done

echo "== unit tests: windows (cross-built, run under wine)"
scripts/test-windows.sh

echo "== fuzzers, a few seconds each"
scripts/fuzz.sh 5

echo "== whole-program and browser tests"
scripts/e2e.sh
