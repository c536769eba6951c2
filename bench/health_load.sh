#!/usr/bin/env bash
# /health throughput and latency of the API server beside nginx answering the same request, in the
# same run, with wrk on loopback. Each server gets CPU 0, wrk gets CPU 1 (taskset), so the figures
# compare one core's worth of serving. Prints both and the ratio.
#
#   bench/health_load.sh [seconds per run, default 10] [connections, default 64] [key]
#
# With "key" the server requires an access key (GET /health stays open), to show what the access
# control costs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
duration=${1:-10}
connections=${2:-64}
access=${3:-}
source "$root/bench/common.sh"

needs wrk nginx taskset curl python3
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
pids+=($!)
brisel_port=$(wait_port "$scratch/brisel.out")
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/health" >/dev/null && break; sleep 0.1; done

# load <port>: prints "<requests/s> <p50> <p99>" (latencies as wrk prints them).
load() {
  local url="http://127.0.0.1:$1/health"
  taskset -c 1 wrk -t1 -c"$connections" -d2s "$url" >/dev/null  # warm-up
  taskset -c 1 wrk -t1 -c"$connections" -d"${duration}s" --latency "$url" >"$scratch/wrk.out"
  awk '/Requests\/sec/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} END {print rps, p50, p99}' \
    "$scratch/wrk.out"
}

read -r nginx_rps nginx_p50 nginx_p99 < <(load "$nginx_port")
read -r brisel_rps brisel_p50 brisel_p99 < <(load "$brisel_port")

printf '%-8s %14s %10s %10s\n' server requests/s p50 p99
printf '%-8s %14s %10s %10s\n' nginx "$nginx_rps" "$nginx_p50" "$nginx_p99"
printf '%-8s %14s %10s %10s\n' brisel "$brisel_rps" "$brisel_p50" "$brisel_p99"
awk -v n="$nginx_rps" -v b="$brisel_rps" \
  'BEGIN {printf "throughput ratio nginx/brisel: %.2fx (target: within 1.5x)\n", n / b}'
