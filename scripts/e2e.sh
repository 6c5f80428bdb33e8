#!/usr/bin/env bash
# Runs the whole-program and browser tests against build/launcher, one at a
# time (they share ports 8090..8099 and 8080), under one virtual X display.
#
# Where a network namespace can be made (root, or unprivileged namespaces),
# the tests run in one of their own with its loopback up, so a panel or
# dashboard already running on this machine cannot take their ports. The
# X display is reached through its socket file, which the namespace shares.
#
# -noreset: Xvfb otherwise resets when its last client leaves and signals
# xvfb-run, which can then lose the exit status or fail its own clean-up.
set -euo pipefail
cd "$(dirname "$0")/.."

tests=(node --test --test-concurrency=1 tests/e2e/)
if unshare -n true 2>/dev/null && command -v ip >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${tests[@]}"
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "${tests[@]}"
