# shellcheck shell=bash
# What the relay benchmarks share (sourced by relay_bench.sh and relay_stages.sh, with $root
# set): the programs built optimised, the stamping upstream, the two relays and the client, the
# relay under test on CPU 0 and upstream and client on CPU 1 (taskset). Build folder:
# $BRISEL_BENCH_BUILD, default build/bench.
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

solve_body='{"discipline":"shuxue","topic":"计算：1+1=？","topic_type":"计算题"}'
chat_body='{"model":"bench-model","stream":true,"messages":[{"role":"user","content":"1+1"}]}'
# client <streams> <concurrency> <fragments> <url> <body> [<url> <body>...]: the client's
# key=value line per target.
client() { taskset -c 1 "$bin/relay_client" "$@"; }

# start_paths <fragments> <interval ms>: the upstream and both relays, warmed up; sets targets,
# the client's arguments for the three paths in turn: direct, nginx, brisel.
start_paths() {
  start_upstream "$1" "$2"
  start_nginx
  start_brisel
  targets=("$upstream_url" "$chat_body" "$nginx_url" "$chat_body" "$brisel_url" "$solve_body")
  client 3 1 "$1" "${targets[@]}" >/dev/null
}
