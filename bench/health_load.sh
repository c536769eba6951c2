#!/usr/bin/env bash
# /health throughput and latency of the API server beside nginx answering the same request, in the
# same run, with wrk on loopback. Each server gets CPU 0, wrk gets CPU 1 (taskset), so the figures
# compare one core's worth of serving. The servers take turns over several rounds (swapping
# places each round); it prints the medians with their spread, and the ratio of the medians.
#
# Beside each run perf counts the server's CPU time and context switches, and a shorter run after
# it counts its system calls by kind, all per request: these depend far less than requests/s on
# what else the shared machine is doing.
#
#   bench/health_load.sh [seconds per run, default 10] [connections, default 64] [key]
#                        [rounds, default 5]
#
# With "key" the server requires an access key (GET /health stays open), to show what the access
# control costs; "-" leaves it open.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
duration=${1:-10}
connections=${2:-64}
access=${3:-}
[ "$access" = - ] && access=
rounds=${4:-5}
source "$root/bench/common.sh"

needs wrk nginx taskset curl python3 perf
build_targets health_server

# nginx: the same reply as /health.
nginx_port=$(free_port)
run_nginx "  server {
    listen 127.0.0.1:$nginx_port;
    location = /health {
      default_type \"application/json; charset=utf-8\";
      return 200 '{\"status\":\"ok\"}';
    }
  }"

taskset -c 0 "$bin/health_server" 0 $access >"$scratch/brisel.out" &
brisel_pid=$!
pids+=("$brisel_pid")
brisel_port=$(wait_port "$scratch/brisel.out")
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/health" >/dev/null && break; sleep 0.1; done

# System calls counted per request, in this order: all, socket reads (recvfrom, recvmsg, read),
# reads that found nothing (EAGAIN), socket writes (sendmsg, sendto, writev, write), epoll_wait,
# epoll_ctl, futex (threads waking each other).
call_columns=(calls reads again writes epoll_wait epoll_ctl futex)
call_events=(raw_syscalls:sys_enter syscalls:sys_enter_recvfrom syscalls:sys_enter_recvmsg
  syscalls:sys_enter_read raw_syscalls:sys_exit syscalls:sys_enter_sendmsg
  syscalls:sys_enter_sendto syscalls:sys_enter_writev syscalls:sys_enter_write
  syscalls:sys_enter_epoll_wait syscalls:sys_enter_epoll_pwait syscalls:sys_enter_epoll_ctl
  syscalls:sys_enter_futex)

# wrk_counted <out> <url> <seconds> <pids> <perf args...>: wrk against the url while perf counts
# the processes; wrk's report goes to <out>, perf's to <out>.stat.
wrk_counted() {
  local out=$1 url=$2 seconds=$3 list=$4
  shift 4
  perf stat -x, "$@" -p "$list" -o "$out.stat" -- \
    taskset -c 1 wrk -t1 -c"$connections" -d"${seconds}s" --latency "$url" >"$out"
}

# requests <wrk out>: how many requests the run completed.
requests() { awk '/requests in/ {print $1}' "$1"; }

# load <name> <port> <pids>: one round against that server; prints "<requests/s> <p50> <p99>
# <CPU µs per request> <context switches per request>" and then the system calls per request.
load() {
  local name=$1 url="http://127.0.0.1:$2/health" list=$3 n args=()
  taskset -c 1 wrk -t1 -c"$connections" -d2s "$url" >/dev/null  # warm-up
  wrk_counted "$scratch/$name.wrk" "$url" "$duration" "$list" -e task-clock -e context-switches
  n=$(requests "$scratch/$name.wrk")
  awk -F, -v n="$n" '
    /Requests\/sec/ {rps = $0; sub(/.*: */, "", rps)}
    /^ +50%/ {split($0, f, " "); p50 = f[2]}
    /^ +99%/ {split($0, f, " "); p99 = f[2]}
    /^[0-9.]+,/ {v[$3] += $1}
    END {printf "%s %s %s %.2f %.3f\n", rps, p50, p99, v["task-clock"] * 1000 / n,
      v["context-switches"] / n}' "$scratch/$name.wrk" "$scratch/$name.wrk.stat"
  for event in "${call_events[@]}"; do
    args+=(-e "$event")
    [ "$event" = raw_syscalls:sys_exit ] && args+=(--filter 'ret == -11')
  done
  wrk_counted "$scratch/$name.calls" "$url" 2 "$list" "${args[@]}"
  n=$(requests "$scratch/$name.calls")
  awk -F, -v n="$n" '
    /^[0-9]/ {v[$3] += $1}
    END {
      printf "%.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", v["raw_syscalls:sys_enter"] / n,
        (v["syscalls:sys_enter_recvfrom"] + v["syscalls:sys_enter_recvmsg"] + v["syscalls:sys_enter_read"]) / n,
        v["raw_syscalls:sys_exit"] / n,
        (v["syscalls:sys_enter_sendmsg"] + v["syscalls:sys_enter_sendto"] + v["syscalls:sys_enter_writev"] + v["syscalls:sys_enter_write"]) / n,
        (v["syscalls:sys_enter_epoll_wait"] + v["syscalls:sys_enter_epoll_pwait"]) / n,
        v["syscalls:sys_enter_epoll_ctl"] / n, v["syscalls:sys_enter_futex"] / n
    }' "$scratch/$name.calls.stat"
}

# round <name> <port> <pids>: appends one round's figures to <name>_rows and <name>_calls.
round() {
  local out
  mapfile -t out < <(load "$@")
  declare -n rows=${1}_rows calls=${1}_calls
  rows+=("${out[0]}")
  calls+=("${out[1]}")
  unset -n rows calls
}

# to_us <latency as wrk prints it>: microseconds.
to_us() {
  awk -v t="$1" 'BEGIN {
    v = t + 0; u = t; sub(/^[0-9.]+/, "", u)
    printf "%.0f\n", v * (u == "s" ? 1e6 : u == "ms" ? 1e3 : 1)
  }'
}

# spread <i> <rows...>: "median (min-max)" of the i-th figure of the rows.
spread() {
  local i=$1
  shift
  printf '%s\n' "$@" | awk -v i="$i" '{print $i}' | sort -g |
    awk '{v[NR] = $1} END {printf "%s (%s-%s)", v[int((NR + 1) / 2)], v[1], v[NR]}'
}

# median <i> <rows...>: the median of the i-th figure of the rows.
median() {
  local i=$1
  shift
  printf '%s\n' "$@" | awk -v i="$i" '{print $i}' | sort -g |
    awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

nginx_list=$(IFS=,; echo "${nginx_workers[*]}")
nginx_rows=() nginx_calls=() brisel_rows=() brisel_calls=()
for r in $(seq "$rounds"); do
  if (( r % 2 )); then
    round nginx "$nginx_port" "$nginx_list"; round brisel "$brisel_port" "$brisel_pid"
  else
    round brisel "$brisel_port" "$brisel_pid"; round nginx "$nginx_port" "$nginx_list"
  fi
done

echo "== GET /health, $connections connections, ${duration}s per run, $rounds rounds${access:+, access key required}:" \
  "median (min-max)"
printf '%-8s %-30s %-24s %-24s %-22s %s\n' server requests/s "p50 µs" "p99 µs" "CPU µs/request" \
  switches/request
for name in nginx brisel; do
  declare -n rows=${name}_rows
  us_rows=()
  for row in "${rows[@]}"; do
    read -r rps p50 p99 cpu switches <<<"$row"
    us_rows+=("$rps $(to_us "$p50") $(to_us "$p99") $cpu $switches")
  done
  printf '%-8s %-30s %-24s %-24s %-22s %s\n' "$name" "$(spread 1 "${us_rows[@]}")" \
    "$(spread 2 "${us_rows[@]}")" "$(spread 3 "${us_rows[@]}")" "$(spread 4 "${us_rows[@]}")" \
    "$(median 5 "${us_rows[@]}")"
  unset -n rows
done
echo "system calls per request (median):"
printf '%-8s' server
printf ' %10s' "${call_columns[@]}"
echo
for name in nginx brisel; do
  declare -n calls=${name}_calls
  printf '%-8s' "$name"
  for i in $(seq ${#call_columns[@]}); do printf ' %10s' "$(median "$i" "${calls[@]}")"; done
  echo
  unset -n calls
done
awk -v n="$(median 1 "${nginx_rows[@]}")" -v b="$(median 1 "${brisel_rows[@]}")" \
  -v nc="$(median 4 "${nginx_rows[@]}")" \
  -v bc="$(median 4 "${brisel_rows[@]}")" 'BEGIN {
    printf "throughput ratio nginx/brisel: %.2fx, CPU per request brisel/nginx: %.2fx (target: within 1.2x)\n",
      n / b, bc / nc
  }'
