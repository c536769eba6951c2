#!/usr/bin/env bash
# System calls and wake-ups per relayed fragment, brisel beside nginx, counted by perf over the
# relay's own threads while concurrent streamed solves run through it. Counts do not depend on
# how fast a shared machine happens to be, so this is where the relays' kernel cost is compared;
# how many fragments one read brings still follows the load, hence the rounds and medians.
#
# Columns, per fragment: all system calls; context switches (each one is the relay going to sleep
# or being preempted, so about its wake-ups); socket reads (recvfrom, recvmsg, readv) and the
# share that found nothing (EAGAIN); socket writes (sendmsg, sendto, writev); epoll_wait;
# epoll_ctl; futex (threads handing work to each other); read/write (event-fd wake-ups of a
# reactor, log files); timerfd_settime (timers armed).
#
#   bench/relay_calls.sh [streams, default 100] [fragments per stream, default 100]
#                        [ms between fragments, default 20] [rounds, default 3]
#                        [placements, default "pinned confined"; see bench/common.sh]
# Needs perf and access to tracepoints (root, or kernel.perf_event_paranoid = -1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
streams=${1:-100}
fragments=${2:-100}
interval_ms=${3:-20}
rounds=${4:-3}
placements=${5:-pinned confined}

command -v perf >/dev/null || { echo "needs perf" >&2; exit 1; }
source "$root/bench/relay_common.sh"

total=$((streams * fragments))
columns=(calls switches reads again writes epoll_wait epoll_ctl futex rw timerfd)
# The perf events behind each column, in its order.
events=(raw_syscalls:sys_enter context-switches
  syscalls:sys_enter_recvfrom syscalls:sys_enter_recvmsg syscalls:sys_enter_readv
  raw_syscalls:sys_exit
  syscalls:sys_enter_sendmsg syscalls:sys_enter_sendto syscalls:sys_enter_writev
  syscalls:sys_enter_epoll_wait syscalls:sys_enter_epoll_pwait syscalls:sys_enter_epoll_ctl
  syscalls:sys_enter_futex syscalls:sys_enter_read syscalls:sys_enter_write
  syscalls:sys_enter_timerfd_settime)

# count_round <name> <url> <body> <pid...>: one round of streams through that relay while perf
# counts its threads; prints the client's line, then the per-fragment figures in column order.
count_round() {
  local name=$1 url=$2 body=$3
  shift 3
  local list perf_pid line
  list=$(IFS=,; echo "$*")
  local args=()
  for event in "${events[@]}"; do
    args+=(-e "$event")
    # Only the reads that found nothing: a speculative read the reactor could have skipped.
    [ "$event" = raw_syscalls:sys_exit ] && args+=(--filter 'ret == -11')
  done
  perf stat -x, "${args[@]}" -p "$list" -o "$scratch/$name.stat" &
  perf_pid=$!
  sleep 0.5  # perf attached
  line=$(client "$streams" "$streams" "$fragments" "$url" "$body" || true)
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
  echo "$line"
  awk -F, -v n="$total" '
    /^[0-9]/ { v[$3] += $1 }
    END {
      printf "%.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f\n",
        v["raw_syscalls:sys_enter"] / n, v["context-switches"] / n,
        (v["syscalls:sys_enter_recvfrom"] + v["syscalls:sys_enter_recvmsg"] + v["syscalls:sys_enter_readv"]) / n,
        v["raw_syscalls:sys_exit"] / n,
        (v["syscalls:sys_enter_sendmsg"] + v["syscalls:sys_enter_sendto"] + v["syscalls:sys_enter_writev"]) / n,
        (v["syscalls:sys_enter_epoll_wait"] + v["syscalls:sys_enter_epoll_pwait"]) / n,
        v["syscalls:sys_enter_epoll_ctl"] / n, v["syscalls:sys_enter_futex"] / n,
        (v["syscalls:sys_enter_read"] + v["syscalls:sys_enter_write"]) / n,
        v["syscalls:sys_enter_timerfd_settime"] / n
    }' "$scratch/$name.stat"
}

# relay_round <nginx|brisel>: starts the upstream and that relay, warms it up, counts one round;
# appends the figures to <relay>_rows and the client's line to <relay>_lines.
relay_round() {
  local name=$1 url body relay_pids out
  start_upstream "$fragments" "$interval_ms"
  if [ "$name" = nginx ]; then
    start_nginx
    url=$nginx_url body=$chat_body relay_pids=("${nginx_workers[@]}")
  else
    start_brisel
    url=$brisel_url body=$solve_body relay_pids=("$brisel_pid")
  fi
  client 3 3 "$fragments" "$url" "$body" >/dev/null || true
  mapfile -t out < <(count_round "$name" "$url" "$body" "${relay_pids[@]}")
  declare -n lines=${name}_lines rows=${name}_rows
  lines+=("${out[0]}")
  rows+=("${out[1]}")
  unset -n lines rows
  stop_all
}

# column_median <i> <rows...>: the median of the i-th figure (from 1) of the rows.
column_median() {
  local i=$1
  shift
  printf '%s\n' "$@" | awk -v i="$i" '{print $i}' | sort -g |
    awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

echo "== $streams streams x $fragments fragments, ${interval_ms} ms apart ($((streams * 1000 / interval_ms)) fragments/s); per relayed fragment, median of $rounds rounds"
printf '%-9s %-7s' placement relay
printf ' %10s' "${columns[@]}" lost+bad
echo
for placement in $placements; do
  place_processes
  nginx_rows=() nginx_lines=() brisel_rows=() brisel_lines=()
  for round in $(seq "$rounds"); do
    if (( round % 2 )); then relay_round nginx; relay_round brisel; else relay_round brisel; relay_round nginx; fi
  done
  for name in nginx brisel; do
    declare -n rows=${name}_rows lines=${name}_lines
    printf '%-9s %-7s' "$placement" "$name"
    for i in $(seq ${#columns[@]}); do printf ' %10s' "$(column_median "$i" "${rows[@]}")"; done
    printf ' %10s\n' "$(bad "${lines[@]}")"
    unset -n rows lines
  done
done
echo "target: brisel's calls per fragment <= nginx's, no futex, event-fd or timer call per fragment"
