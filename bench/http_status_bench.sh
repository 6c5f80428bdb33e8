#!/usr/bin/env bash
# GET /api/status under load: the panel next to a plain threaded Python
# http.server answering the same bytes, measured by wrk in the same run.
# Prints requests per second and p99 latency of each, and their ratio.
#
#   bench/http_status_bench.sh            (uses build/launcher)
#   LAUNCHER_BIN=path BENCH_DURATION=10s bench/http_status_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The panel needs a display for its window; give it a virtual one.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$0" "$@"
fi

BIN="${LAUNCHER_BIN:-build/launcher}"
DURATION="${BENCH_DURATION:-10s}"
THREADS=2
CONNECTIONS=20
STATUS_JSON='{"server": "off", "tools": "off", "mode": "objectif", "dashboard": false}'

for tool in wrk python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
[ -x "$BIN" ] || { echo "no launcher binary at $BIN (build it first)" >&2; exit 1; }

work=$(mktemp -d)
panel_pid=""
python_pid=""
cleanup() {
  # The panel leads its own process group (setsid): end it with its helpers.
  if [ -n "$panel_pid" ]; then
    kill -TERM -- "-$panel_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$panel_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$panel_pid" 2>/dev/null || true
  fi
  if [ -n "$python_pid" ]; then kill "$python_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The port on which process $1 listens, from its socket inodes and the
# LISTEN (0A) entries of /proc/net/tcp; empty while it does not listen yet.
listen_port() {
  local inodes hex
  inodes=$(find "/proc/$1/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n' || true)
  [ -n "$inodes" ] || return 0
  hex=$(awk -v inodes="$inodes" '
    BEGIN { n = split(inodes, list, "\n"); for (i = 1; i <= n; i++) want[list[i]] = 1 }
    NR > 1 && $4 == "0A" && ($10 in want) { split($2, a, ":"); print a[2]; exit }
  ' /proc/net/tcp)
  [ -n "$hex" ] && echo $((16#$hex))
  return 0
}

wait_for_port() {
  local pid=$1 port=""
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || { echo "process $pid ended before listening" >&2; return 1; }
    port=$(listen_port "$pid")
    [ -n "$port" ] && { echo "$port"; return 0; }
    sleep 0.1
  done
  echo "process $pid did not listen within 20 s" >&2
  return 1
}

# Copied into a folder of its own, as a streamer would run it.
cp "$BIN" "$work/launcher"
setsid "$work/launcher" >"$work/panel.log" 2>&1 &
panel_pid=$!
panel_port=$(wait_for_port "$panel_pid") || { cat "$work/panel.log" >&2; exit 1; }

cat >"$work/status_server.py" <<PY
import http.server

BODY = b'$STATUS_JSON'


class Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0, one request per connection, Server and Date first: the
    # panel's framing.
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    # A client gone at the end of a run is no news: print nothing.
    def handle_error(self, request, client_address):
        pass


Server(("127.0.0.1", 0), Handler).serve_forever()
PY
python3 "$work/status_server.py" &
python_pid=$!
python_port=$(wait_for_port "$python_pid")

# Both must answer the same body before their rates mean anything.
for port in "$panel_port" "$python_port"; do
  body=$(python3 -c 'import sys, urllib.request
print(urllib.request.urlopen(sys.argv[1], timeout=5).read().decode())' "http://127.0.0.1:$port/api/status")
  if [ "$body" != "$STATUS_JSON" ]; then
    echo "port $port answered $body" >&2
    exit 1
  fi
done

# Runs wrk and prints "requests_per_second p99_in_ms", keeping wrk's report.
measure() {
  local name=$1 port=$2 report
  report="$work/wrk-$name.txt"
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "http://127.0.0.1:$port/api/status" >"$report"
  awk '
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" {
      v = $2; unit = v; sub(/^[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
      p99 = (unit == "us") ? v / 1000 : (unit == "s") ? v * 1000 : (unit == "m") ? v * 60000 : v
    }
    END { printf "%s %.3f\n", rps, p99 }
  ' "$report"
}

echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION --latency, GET /api/status"
read -r panel_rps panel_p99 < <(measure panel "$panel_port")
read -r python_rps python_p99 < <(measure python "$python_port")
for name in panel python; do
  errors=$(grep -E 'Socket errors|Non-2xx' "$work/wrk-$name.txt" || true)
  [ -z "$errors" ] || echo "$name: $errors"
done

printf '%-28s %12s req/s   p99 %8s ms\n' "panel (port $panel_port)" "$panel_rps" "$panel_p99"
printf '%-28s %12s req/s   p99 %8s ms\n' "python http.server" "$python_rps" "$python_p99"
awk -v a="$panel_rps" -v b="$python_rps" 'BEGIN { printf "ratio panel / python: %.1f\n", (b > 0) ? a / b : 0 }'
