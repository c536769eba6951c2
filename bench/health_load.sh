#!/usr/bin/env bash
# /health throughput and latency of the API server beside nginx answering the same request, in the
# same run, with wrk on loopback. Each server gets CPU 0, wrk gets CPU 1 (taskset), so the figures
# compare one core's worth of serving. Prints both and the ratio.
#
#   bench/health_load.sh [seconds per run, default 10] [connections, default 64]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
duration=${1:-10}
connections=${2:-64}
build="$root/build/bench"

for tool in wrk nginx taskset; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install wrk nginx util-linux)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_BENCH=ON \
  -DBRISEL_TESTS=OFF >/dev/null
ninja -C "$build" health_server >/dev/null

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx: one worker, no access log, the same reply as /health.
nginx_port=$(free_port)
mkdir -p "$scratch/nginx"
cat >"$scratch/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $scratch/nginx;
  proxy_temp_path $scratch/nginx;
  fastcgi_temp_path $scratch/nginx;
  uwsgi_temp_path $scratch/nginx;
  scgi_temp_path $scratch/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /health {
      default_type "application/json; charset=utf-8";
      return 200 '{"status":"ok"}';
    }
  }
}
CONF
taskset -c 0 nginx -c "$scratch/nginx/nginx.conf" -p "$scratch/nginx" &
pids+=($!)

taskset -c 0 "$build/bench/health_server" 0 >"$scratch/brisel.out" &
pids+=($!)
for _ in $(seq 100); do grep -q "listening on" "$scratch/brisel.out" && break; sleep 0.1; done
brisel_port=$(awk '/listening on/ {print $3}' "$scratch/brisel.out")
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
