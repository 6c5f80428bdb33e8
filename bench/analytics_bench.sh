#!/usr/bin/env bash
# Analytics speed: generates a year of daily lives (1,000,000 events over 300
# lives, challenge attempts, VIP donors) once, then times one full scan of
# `events`, the analysis report and a viewer profile in the same run, on
# every core and on one, next to the statement-per-figure reference, and
# checks that the results agree.
#
#   bench/analytics_bench.sh
#   EVENTS=10000000 LIVES=3000 RUNS=3 bench/analytics_bench.sh
#   BUILD_DIR=/tmp/bench EVENTS=200000 LIVES=60 RUNS=3 JOBS=1 bench/analytics_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
events=${EVENTS:-1000000}
lives=${LIVES:-300}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BENCH=ON >/dev/null
cmake --build "$build" ${JOBS:+-j "$JOBS"} --target make_events_db analytics_bench
data="$build/analytics-bench-$events-$lives"
if [ ! -f "$data/tiktok_events.db" ]; then
  "$build/make_events_db" "$data" "$events" "$lives"
fi
"$build/analytics_bench" "$data" "${VIEWER:-}" "${RUNS:-5}"
