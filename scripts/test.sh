#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests in the
# release build and under both sanitizer builds, then the whole-program and
# browser tests against build/launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh

for preset in release asan tsan; do
  echo "== unit tests: $preset"
  scripts/build.sh "$preset"
  ctest --preset "$preset" -j "$(nproc)"
done

echo "== whole-program and browser tests"
scripts/e2e.sh
