#!/usr/bin/env bash
# Builds the program at build/launcher with its unit tests (release preset),
# or the preset named as the first argument (asan, tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
# A folder that CMake cannot configure again in place, as one made while the
# preset used another compiler (the tsan preset used g++), is configured afresh.
cmake --preset "$preset" >/dev/null 2>&1 || cmake --preset "$preset" --fresh >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
