#!/usr/bin/env bash
# Where each relay's added latency goes, nginx and brisel side by side. Streams take turns over the
# three paths as in relay_bench.sh's part (a) while perf records the syscalls of the upstream, the
# relays and the client; bench/relay_stages.py matches each relayed fragment's steps and prints
# the median of each stage: the relay waking, its own work, the send call, the client waking.
# The tracepoints add a few µs to every syscall, on both relays alike.
# Needs perf and access to tracepoints (root, or kernel.perf_event_paranoid = -1), on x86-64.
#
#   bench/relay_stages.sh [streams per path and round, default 6] [fragments per stream,
#                         default 200] [rounds, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
streams=${1:-6}
fragments=${2:-200}
rounds=${3:-5}
interval_ms=2

command -v perf >/dev/null || { echo "needs perf" >&2; exit 1; }
source "$root/bench/relay_common.sh"

# trace_round <file>: one round of streams under perf; writes the processes' line and the
# decoded trace to the file.
trace_round() {
  # Started here rather than through client(), so $! is the client's own pid for perf.
  taskset -c 1 "$bin/relay_client" "$streams" 1 "$fragments" "${targets[@]}" >/dev/null &
  local client_pid=$!
  perf record -q -e raw_syscalls:sys_enter,raw_syscalls:sys_exit -o "$scratch/perf.data" \
    -p "$upstream_pid,${nginx_workers[0]},$brisel_pid,$client_pid" 2>"$scratch/perf.err" &
  local perf_pid=$!
  wait "$client_pid"
  kill -INT "$perf_pid"
  wait "$perf_pid" || true  # perf answers an interrupt with a failing status
  [ -s "$scratch/perf.data" ] || { cat "$scratch/perf.err" >&2; exit 1; }
  echo "upstream=$upstream_pid client=$client_pid nginx=${nginx_workers[0]} brisel=$brisel_pid" >"$1"
  perf script --ns -i "$scratch/perf.data" -F comm,pid,tid,cpu,time,event,trace 2>/dev/null >>"$1"
}

start_paths "$fragments" "$interval_ms"
round_files=()
for round in $(seq "$rounds"); do
  round_files+=("$scratch/round-$round.txt")
  trace_round "${round_files[-1]}"
done
stop_all

echo "== $streams streams per path x $fragments fragments, ${interval_ms} ms apart; $rounds rounds"
python3 "$root/bench/relay_stages.py" "${round_files[@]}"
echo "wake: upstream sends -> relay's epoll wait returns; work: -> relay calls send; send: the"
echo "call; deliver: -> client's receive returns; total: upstream sends -> client receives"
