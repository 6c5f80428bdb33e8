#!/usr/bin/env bash
# Soak: the real program for SOAK_SECONDS (60) under 200 concurrent
# connections that mix GET /api/status, both consoles, /api/analyse on a
# 1,000,000-event database and /api/profile (two wrk processes: 190 polling
# connections, 10 asking for analytics), while a fake game server prints
# 1,000 lines a second and a fake live bot runs. Prints the requests answered
# and failed, and the panel's resident memory, open descriptors and threads
# before the load and after it.
#
#   bench/soak.sh                       (uses build/launcher and build/make_events_db)
#   SOAK_SECONDS=20 EVENTS=200000 bench/soak.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$0" "$@"
fi

BIN="${LAUNCHER_BIN:-build/launcher}"
MAKE_DB="${MAKE_EVENTS_DB:-build/make_events_db}"
SECONDS_OF_LOAD="${SOAK_SECONDS:-60}"
EVENTS="${EVENTS:-1000000}"
CONNECTIONS=200

for tool in wrk python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
for file in "$BIN" "$MAKE_DB"; do
  [ -x "$file" ] || { echo "no $file (build the release preset first)" >&2; exit 1; }
done

work=$(mktemp -d)
panel_pid=""
cleanup() {
  if [ -n "$panel_pid" ]; then
    kill -TERM -- "-$panel_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$panel_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$panel_pid" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The database (and the bot's JSON files) of a year of lives, kept between runs.
data="build/soak-data-$EVENTS"
if [ ! -f "$data/tiktok_events.db" ]; then
  "$MAKE_DB" "$data" "$EVENTS" 300 >/dev/null
fi
mkdir -p "$work/panel" "$work/bin"
cp "$BIN" "$work/panel/launcher"
cp "$data"/* "$work/panel/"
touch "$work/panel/server.jar" "$work/panel/quorvel.py"

# The fake game server: 1,000 lines a second in bursts of 50, commands echoed.
cat >"$work/bin/java" <<'PY'
#!/usr/bin/env python3
import sys, threading, time
threading.Thread(target=lambda: [print("echo:" + l.rstrip(), flush=True) for l in sys.stdin],
                 daemon=True).start()
n = 0
start = time.monotonic()
while True:
    lines = []
    for _ in range(50):
        n += 1
        lines.append("[12:00:00] [Server thread/INFO]: line %d of a chatty server, caf\u00e9" % n)
    sys.stdout.write("\n".join(lines) + "\n")
    sys.stdout.flush()
    time.sleep(max(0.0, start + n / 1000.0 - time.monotonic()))
PY
# The fake live bot: a line now and then until it is stopped.
cat >"$work/bin/python" <<'PY'
#!/usr/bin/env python3
import time
while True:
    print("bot: event", flush=True)
    time.sleep(0.2)
PY
chmod +x "$work/bin/java" "$work/bin/python"

PATH="$work/bin:$PATH" setsid "$work/panel/launcher" >"$work/panel.log" 2>&1 &
panel_pid=$!
port=""
for _ in $(seq 200); do
  kill -0 "$panel_pid" 2>/dev/null || { cat "$work/panel.log" >&2; exit 1; }
  inodes=$(find "/proc/$panel_pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n' || true)
  hex=$(awk -v inodes="$inodes" 'BEGIN { n = split(inodes, l, "\n"); for (i = 1; i <= n; i++) w[l[i]] = 1 }
    NR > 1 && $4 == "0A" && ($10 in w) { split($2, a, ":"); print a[2]; exit }' /proc/net/tcp)
  [ -n "$hex" ] && { port=$((16#$hex)); break; }
  sleep 0.1
done
[ -n "$port" ] || { echo "the panel did not listen" >&2; exit 1; }
base="http://127.0.0.1:$port"

post() { curl -s -X POST "$base/api/$1"; echo; }
post start_objectif
post start_tools
sleep 3

# A viewer who is in the database, for the profile requests.
viewer=$(curl -s "$base/api/analyse" | python3 -c 'import json, sys
r = json.load(sys.stdin); print((r["top_likers"] or [{"name": "nobody"}])[0]["name"])')

figures() {
  local status
  find "/proc/$panel_pid/fd" -mindepth 1 -maxdepth 1 -printf '%l\n' 2>/dev/null |
    sed 's/[0-9]\+/N/g' | sort >"$work/fds-$2"
  status=$(cat "/proc/$panel_pid/status")
  printf '%s resident %s kB, %s descriptors, %s threads\n' "$1" \
    "$(awk '/^VmRSS:/ { print $2 }' <<<"$status")" \
    "$(find "/proc/$panel_pid/fd" -mindepth 1 -maxdepth 1 | wc -l)" \
    "$(awk '/^Threads:/ { print $2 }' <<<"$status")"
}
figures "start:" start

# 190 connections poll as pages do (status, then both consoles); 10 ask for
# analyses and profiles, one analysis to three profiles. Each connection
# waits for its answer before it asks again, so the slow routes get as many
# requests as they can take, and no more than 10 wait at once.
profile="/api/profile?name=$(python3 -c 'import sys, urllib.parse
print(urllib.parse.quote(sys.argv[1]))' "$viewer")"
cat >"$work/poll.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  local k = n % 5
  local path = "/api/status"
  if k == 3 then path = "/api/server_console" elseif k == 4 then path = "/api/tools_console" end
  return wrk.format("GET", path)
end
LUA
cat >"$work/analytics.lua" <<LUA
local n = 0
request = function()
  n = n + 1
  if n % 4 == 0 then return wrk.format("GET", "/api/analyse") end
  return wrk.format("GET", "$profile")
end
LUA
start_threads=$(awk '/^Threads:/ { print $2 }' "/proc/$panel_pid/status")
wrk -t1 -c$((CONNECTIONS - 10)) -d"${SECONDS_OF_LOAD}s" --timeout 30s -s "$work/poll.lua" \
  "$base/" >"$work/wrk-poll.txt" &
poll_pid=$!
wrk -t1 -c10 -d"${SECONDS_OF_LOAD}s" --timeout 30s -s "$work/analytics.lua" "$base/" \
  >"$work/wrk-analytics.txt"
wait "$poll_pid"
# Requests still running when wrk stops finish first (at most a minute).
settled=0
while [ "$settled" -lt 60 ] &&
  [ "$(awk '/^Threads:/ { print $2 }' "/proc/$panel_pid/status")" -gt $((start_threads + 4)) ]; do
  sleep 1
  settled=$((settled + 1))
done
sleep 2
figures "end:  " end
echo "(end taken $((settled + 2)) s after the load)"
echo "threads by name at the end:" $(cat /proc/$panel_pid/task/*/comm | sort | uniq -c | sort -rn |
  awk '{ printf "%s %s,", $1, $2 }')
if ! diff -q "$work/fds-start" "$work/fds-end" >/dev/null; then
  echo "descriptors that differ (numbers as N):"
  { diff "$work/fds-start" "$work/fds-end" || true; } | grep '^[<>]' | sort | uniq -c
fi

failed=""
for group in poll analytics; do
  report="$work/wrk-$group.txt"
  echo "$group: $(awk '/requests in/ { print $1 }' "$report") requests answered in ${SECONDS_OF_LOAD}s"
  grep -E 'Latency|Req/Sec' "$report" | sed 's/^/  /'
  errors=$(grep -E 'Socket errors|Non-2xx' "$report" || true)
  [ -z "$errors" ] || { echo "  failed: $errors"; failed=yes; }
done
echo "failed requests: ${failed:-none}"
lines=$(curl -s "$base/api/server_console" | wc -l)
echo "server console after the run: $((lines + 1)) lines; status $(curl -s "$base/api/status")"
unanswered=$(grep -c 'request not answered' "$work/panel.log" || true)
echo "lines on standard error about unanswered requests: $unanswered"
[ -z "$failed" ]
