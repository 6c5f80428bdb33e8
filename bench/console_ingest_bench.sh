#!/usr/bin/env bash
# Console ingestion: the same child output (2,000,000 lines) read by the
# panel's output reader into its 600-line buffer, by `wc -l`, and by a plain
# Python reader (line iteration into a locked deque of 600), in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-2000000}
scripts/build.sh release >/dev/null
generator="yes '[12:34:56] [Server thread/INFO]: <viewer_42> a line of chat from the live' | head -n $lines"

rate() {  # rate LABEL COMMAND...: runs the command 3 times, prints the best lines/s
  local label=$1 best=0
  shift
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(python3 -c "print(max($best, $lines / ($end - $start)))")
  done
  printf '%-28s %12.0f lines/s\n' "$label" "$best"
}

rate "wc -l" sh -c "$generator | wc -l"
rate "python reader" python3 -c "
import collections, subprocess, sys, threading
buf, lock = collections.deque(maxlen=600), threading.Lock()
p = subprocess.Popen(['sh', '-c', sys.argv[1]], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                     text=True, encoding='utf-8', errors='ignore')
for line in p.stdout:
    with lock:
        buf.append(line.rstrip('\n'))
p.wait()
" "$generator"
rate "panel output reader" build/console_ingest "$lines"
