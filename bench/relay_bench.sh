#!/usr/bin/env bash
# Streamed solves relayed by the API server, beside the same streams read straight from the
# upstream and relayed by nginx (proxy_buffering off), in the same run. The upstream
# (stamp_upstream) writes each fragment's monotonic send time into it; the client (relay_client)
# subtracts that from the arrival time. The relay under test (brisel or nginx) runs on CPU 0,
# upstream and client on CPU 1 (taskset).
#
#   (a) latency: sequential streams; fragment latency p50/p99 per path and the time to the first
#       fragment (brisel's includes binding the request and rendering the templates), and what
#       each relay adds to the direct path.
#   (b) load: 1,000 concurrent streams of 50 fragments 100 ms apart; every fragment delivered in
#       order, peak resident memory (VmHWM) and CPU time per fragment of each relay.
#
#   bench/relay_bench.sh [streams for (a), default 20] [fragments per stream for (a), default 200]
# Build folder: $BRISEL_BENCH_BUILD, default build/bench (optimised).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
latency_streams=${1:-20}
latency_fragments=${2:-200}
latency_interval_ms=2
load_streams=1000
load_fragments=50
load_interval_ms=100
build=${BRISEL_BENCH_BUILD:-$root/build/bench}

for tool in nginx taskset curl python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
ulimit -n 20000

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_BENCH=ON \
  -DBRISEL_TESTS=OFF >/dev/null
ninja -C "$build" stamp_upstream relay_server relay_client >/dev/null
bin="$build/bench"

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# wait_port <file>: the port a "listening on <port>" line in the file names.
wait_port() {
  for _ in $(seq 300); do
    if grep -q "listening on" "$1"; then awk '/listening on/ {print $3; exit}' "$1"; return; fi
    sleep 0.1
  done
  echo "no listening line in $1" >&2
  exit 1
}

# start_upstream <fragments> <interval ms>: sets upstream_pid and upstream_port.
start_upstream() {
  rm -f "$scratch/upstream.out"
  taskset -c 1 "$bin/stamp_upstream" "$1" "$2" >"$scratch/upstream.out" &
  upstream_pid=$!
  pids+=("$upstream_pid")
  upstream_port=$(wait_port "$scratch/upstream.out")
  upstream_url="http://127.0.0.1:$upstream_port/v1/chat/completions"
}

# start_brisel: sets brisel_pid and brisel_port. Its log lines go to a file, as the desktop's would
# go to the window.
start_brisel() {
  rm -f "$scratch/brisel.out"
  taskset -c 0 "$bin/relay_server" "http://127.0.0.1:$upstream_port/v1" \
    >"$scratch/brisel.out" 2>"$scratch/brisel.log" &
  brisel_pid=$!
  pids+=("$brisel_pid")
  brisel_port=$(wait_port "$scratch/brisel.out")
  brisel_url="http://127.0.0.1:$brisel_port/api/llm/run/topic_answer/stream"
}

# start_nginx: one worker relaying to the upstream without buffering; sets nginx_port and the
# master's and worker's pids.
start_nginx() {
  nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$scratch/nginx"
  cat >"$scratch/nginx/nginx.conf" <<CONF
worker_processes 1;
worker_rlimit_nofile 16384;
daemon off;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $scratch/nginx;
  proxy_temp_path $scratch/nginx;
  fastcgi_temp_path $scratch/nginx;
  uwsgi_temp_path $scratch/nginx;
  scgi_temp_path $scratch/nginx;
  upstream stamp { server 127.0.0.1:$upstream_port; keepalive 1024; }
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    location / {
      proxy_pass http://stamp;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
    }
  }
}
CONF
  taskset -c 0 nginx -c "$scratch/nginx/nginx.conf" -p "$scratch/nginx" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  for _ in $(seq 100); do
    nginx_worker=$(pgrep -P "$nginx_pid" || true)
    [ -n "$nginx_worker" ] && break
    sleep 0.1
  done
  nginx_url="http://127.0.0.1:$nginx_port/v1/chat/completions"
}

stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}

# cpu_ticks <pid...>: user + system clock ticks of the processes.
cpu_ticks() {
  local total=0
  for pid in "$@"; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
# peak_kb <pid...>: the sum of their peak resident sizes.
peak_kb() {
  local total=0
  for pid in "$@"; do
    total=$((total + $(awk '/VmHWM/ {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}

solve_body='{"discipline":"shuxue","topic":"计算：1+1=？","topic_type":"计算题"}'
chat_body='{"model":"bench-model","stream":true,"messages":[{"role":"user","content":"1+1"}]}'
# client <url> <body> <streams> <concurrency> <fragments>: the client's key=value line.
client() { taskset -c 1 "$bin/relay_client" "$@"; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }

echo "== (a) latency: $latency_streams streams x $latency_fragments fragments, ${latency_interval_ms} ms apart"
start_upstream "$latency_fragments" "$latency_interval_ms"
start_nginx
start_brisel
for url in "$upstream_url" "$nginx_url"; do client "$url" "$chat_body" 3 1 "$latency_fragments" >/dev/null; done
client "$brisel_url" "$solve_body" 3 1 "$latency_fragments" >/dev/null  # warm-up
direct=$(client "$upstream_url" "$chat_body" "$latency_streams" 1 "$latency_fragments")
nginx=$(client "$nginx_url" "$chat_body" "$latency_streams" 1 "$latency_fragments")
brisel=$(client "$brisel_url" "$solve_body" "$latency_streams" 1 "$latency_fragments")
stop_all

printf '%-8s %10s %12s %12s %14s %14s %10s\n' path fragments "p50 µs" "p99 µs" "first p50 µs" \
  "first p99 µs" lost+bad
for name in direct nginx brisel; do
  line=${!name}
  printf '%-8s %10s %12s %12s %14s %14s %10s\n' "$name" "$(field fragments "$line")" \
    "$(field latency_p50_us "$line")" "$(field latency_p99_us "$line")" \
    "$(field first_p50_us "$line")" "$(field first_p99_us "$line")" \
    "$(( $(field lost "$line") + $(field disorder "$line") + $(field errors "$line") ))"
done
awk -v d50="$(field latency_p50_us "$direct")" -v d99="$(field latency_p99_us "$direct")" \
    -v df="$(field first_p50_us "$direct")" \
    -v n50="$(field latency_p50_us "$nginx")" -v n99="$(field latency_p99_us "$nginx")" \
    -v nf="$(field first_p50_us "$nginx")" \
    -v b50="$(field latency_p50_us "$brisel")" -v b99="$(field latency_p99_us "$brisel")" \
    -v bf="$(field first_p50_us "$brisel")" 'BEGIN {
  printf "added by nginx : p50 %+.1f µs, p99 %+.1f µs, first fragment %+.1f µs\n", n50-d50, n99-d99, nf-df
  printf "added by brisel: p50 %+.1f µs, p99 %+.1f µs, first fragment %+.1f µs\n", b50-d50, b99-d99, bf-df
}'
echo "targets: added p50 <= that of nginx, added p99 within 2x, first-fragment overhead < 1000 µs"

echo
echo "== (b) load: $load_streams concurrent streams x $load_fragments fragments, ${load_interval_ms} ms apart"
total_fragments=$((load_streams * load_fragments))
hz=$(getconf CLK_TCK)

start_upstream "$load_fragments" "$load_interval_ms"
start_nginx
before=$(cpu_ticks "$nginx_pid" "$nginx_worker")
nginx_load=$(client "$nginx_url" "$chat_body" "$load_streams" "$load_streams" "$load_fragments" || true)
nginx_cpu=$(( $(cpu_ticks "$nginx_pid" "$nginx_worker") - before ))
nginx_peak=$(peak_kb "$nginx_pid" "$nginx_worker")
stop_all

start_upstream "$load_fragments" "$load_interval_ms"
start_brisel
before=$(cpu_ticks "$brisel_pid")
brisel_load=$(client "$brisel_url" "$solve_body" "$load_streams" "$load_streams" "$load_fragments" || true)
brisel_cpu=$(( $(cpu_ticks "$brisel_pid") - before ))
brisel_peak=$(peak_kb "$brisel_pid")
stop_all

printf '%-8s %10s %6s %9s %7s %12s %12s %12s %14s\n' relay fragments lost disorder errors \
  "p50 µs" "p99 µs" "peak RSS MB" "CPU µs/frag"
for name in nginx brisel; do
  line_var="${name}_load"; line=${!line_var}
  cpu_var="${name}_cpu"; peak_var="${name}_peak"
  printf '%-8s %10s %6s %9s %7s %12s %12s %12.1f %14.1f\n' "$name" "$(field fragments "$line")" \
    "$(field lost "$line")" "$(field disorder "$line")" "$(field errors "$line")" \
    "$(field latency_p50_us "$line")" "$(field latency_p99_us "$line")" \
    "$(awk -v k="${!peak_var}" 'BEGIN {print k / 1024}')" \
    "$(awk -v t="${!cpu_var}" -v hz="$hz" -v n="$total_fragments" 'BEGIN {print t / hz * 1e6 / n}')"
done
echo "expected fragments per relay: $total_fragments"
echo "targets: nothing lost, brisel peak RSS < 60 MB, CPU per fragment within 1.5x nginx's"
