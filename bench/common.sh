# shellcheck shell=bash
# What the benchmarks that run brisel beside nginx share (sourced, with $root set): the optimised
# build, a scratch folder cleaned up on exit with the processes started, and nginx with one worker
# on CPU 0. Build folder: $BRISEL_BENCH_BUILD, default build/bench.
build=${BRISEL_BENCH_BUILD:-$root/build/bench}
bin="$build/bench"

# needs <tool...>: stops unless every tool is installed.
needs() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
  done
}

# build_targets <target...>: builds the programs, optimised, into $bin.
build_targets() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_BENCH=ON \
    -DBRISEL_TESTS=OFF >/dev/null
  ninja -C "$build" "$@" >/dev/null
}

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# wait_port <file>: the port a "listening on <port>" line in the file names.
wait_port() {
  for _ in $(seq 300); do
    if grep -q "listening on" "$1"; then awk '/listening on/ {print $3; exit}' "$1"; return; fi
    sleep 0.1
  done
  echo "no listening line in $1" >&2
  exit 1
}

# run_nginx <http block lines>: nginx with one worker on CPU 0, no access log, those lines inside
# its http block; sets nginx_pid (the master) and nginx_worker.
run_nginx() {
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
$1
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
}
