#!/usr/bin/env bash
# The live card's refresh on a year of lives (10,000,000 events over 3,000
# lives by default) with a previous and a running live of 100,000 rows each
# appended: the first refresh, one after new rows, one with nothing changed,
# the full analysis report on the same file, and the peak memory.
#
#   bench/live_card_bench.sh
#   EVENTS=1000000 LIVES=300 RUNS=3 bench/live_card_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
events=${EVENTS:-10000000}
lives=${LIVES:-3000}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BENCH=ON >/dev/null
cmake --build "$build" ${JOBS:+-j "$JOBS"} --target make_events_db live_card_bench
data="$build/live-card-bench-$events-$lives"
if [ ! -f "$data/tiktok_events.db" ]; then
  "$build/make_events_db" "$data" "$events" "$lives"
fi
"$build/live_card_bench" "$data" "${RUNS:-5}"
