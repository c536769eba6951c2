#!/usr/bin/env bash
# The fault matrix: the release program, headless, with one provider configured through the
# control bridge that points at a fault-injecting fake provider on loopback (bench/faults.py, which
# also plays the callers). Prints a table of cases with pass/fail:
#
#   - provider faults, on the streamed and the JSON solve: a reset mid-stream, garbage lines, a
#     10 MB line, a 1-byte drip, 429/500/502 with an HTML page, a non-stream 200, a gzip body, no
#     [DONE], empty choices; the caller gets the answer or a clear error and the program stays up;
#   - a stall: the head comes at once and the upstream closes within 1 s of the caller leaving;
#   - 1,000 idle connections and 500 slow senders while /health and a solve answer within 100 ms;
#   - 200 streams dropped half-way: the provider sees every upstream connection closed within 1 s;
#   - a soak of 100,000 JSON and 10,000 streamed solves: resident memory and open descriptors
#     before and after, flat within 5 MB and 5 descriptors.
#
#   bench/faults.sh [soak scale, default 1; 0.1 runs a tenth of the soak]
# The program is built first (scripts/build.sh release, into build/release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scale=${1:-1}
source "$root/bench/common.sh"
# Each caller and each upstream connection is a descriptor in the script and in the program.
ulimit -n 20000
source "$root/bench/headless.sh"

api_port=$(free_port)
bridge SavePort "[$api_port]" >/dev/null

# The fake provider listens first (it writes its port), then waits for the service to answer.
python3 "$root/bench/faults.py" "$scratch/provider.port" "$api_port" "$brisel_pid" "$scale" &
faults_pid=$!
pids+=("$faults_pid")
for _ in $(seq 100); do [ -s "$scratch/provider.port" ] && break; sleep 0.1; done
provider_port=$(cat "$scratch/provider.port")

# Retries off, so each fault reaches the caller as the provider gave it.
use_provider "$provider_port" 0
bridge StartService >/dev/null

status=0
wait "$faults_pid" || status=$?
kill -0 "$brisel_pid" 2>/dev/null || { echo "the program is gone" >&2; status=1; }
exit "$status"
