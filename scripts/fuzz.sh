#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one after the other for the given
# number of seconds (default 60), or only the target named second, starting
# from its seed corpus in fuzz/corpus/<target>. New inputs go to
# build-fuzz/corpus/<target>, crashes to build-fuzz/artifacts/. Fails on the first target that finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
only=${2:-}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

mkdir -p build-fuzz/artifacts
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  if [ -n "$only" ] && [ "$name" != "$only" ]; then continue; fi
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  echo "== fuzz $name for ${seconds}s"
  log=build-fuzz/$name.log
  if ! "$target" "$corpus" "fuzz/corpus/$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build-fuzz/artifacts/${name}-" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz $name: crash, see $log and build-fuzz/artifacts/" >&2
    exit 1
  fi
  # The last status line (coverage, features, corpus) and the run count.
  grep -E '^#[0-9]+' "$log" | tail -n 1
  grep -E '^Done [0-9]+ runs' "$log" || true
done
