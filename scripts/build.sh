#!/usr/bin/env bash
# Builds the program at build/launcher with its unit tests (release preset),
# or the preset named as the first argument (asan, tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
