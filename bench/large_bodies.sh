#!/usr/bin/env bash
# What large request bodies cost in memory: the release program, headless, against a fake provider
# on loopback that reads each model request whole (bench/large_bodies.py, which also plays the
# callers). Valid bodies with a base64 data-URL image, on the OCR and the solve route, one at a
# time and four at once; prints the peak resident memory over the idle baseline, as a multiple of
# the bodies in flight, and the resident memory left once they are answered.
#
#   bench/large_bodies.sh [body MiB, default 30]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mib=${1:-30}
source "$root/bench/common.sh"
source "$root/bench/headless.sh"

api_port=$(free_port)
bridge SavePort "[$api_port]" >/dev/null
python3 "$root/bench/large_bodies.py" "$scratch/provider.port" "$api_port" "$brisel_pid" "$mib" &
bodies_pid=$!
pids+=("$bodies_pid")
for _ in $(seq 100); do [ -s "$scratch/provider.port" ] && break; sleep 0.1; done
use_provider "$(cat "$scratch/provider.port")" 0
bridge StartService >/dev/null

status=0
wait "$bodies_pid" || status=$?
kill -0 "$brisel_pid" 2>/dev/null || { echo "the program is gone" >&2; status=1; }
exit "$status"
