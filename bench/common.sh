# shellcheck shell=bash
# What the benchmarks that run brisel beside nginx share (sourced, with $root set): the optimised
# build, a scratch folder cleaned up on exit with the processes started, where the servers run,
# and nginx. Build folder: $BRISEL_BENCH_BUILD, default build/bench.
build=${BRISEL_BENCH_BUILD:-$root/build/bench}
# $BRISEL_BENCH_BIN names a folder of programs built earlier (say, kept from before a change, to
# compare); without it they are built here.
bin=${BRISEL_BENCH_BIN:-$build/bench}

# Where the server under test runs, set before starting it:
#   pinned    CPU 0 from the start (nginx with one worker); the load generator on CPU 1
#   confined  started free on every CPU, then moved to CPU 0 with taskset -a -p, as a container
#             quota or a user would (nginx with one worker); the load generator on CPU 1
#   both      every CPU (nginx with a worker per CPU); the load generator unpinned
placement=${placement:-pinned}

# place_processes: sets on_server and on_load, the command prefixes (taskset or nothing) that
# place the server under test and the load generator as $placement says. Call it again after
# changing $placement. Prefixes rather than wrapper functions, so that `$!` of a command started
# in the background is the process itself.
place_processes() {
  case $placement in
    pinned) on_server=(taskset -c 0) on_load=(taskset -c 1) ;;
    confined) on_server=() on_load=(taskset -c 1) ;;
    both) on_server=() on_load=() ;;
    *) echo "unknown placement: $placement" >&2; exit 2 ;;
  esac
}
place_processes

# settle <pid...>: once the server has started, confines it (every thread) to CPU 0 when placed so.
settle() {
  [ "$placement" = confined ] || return 0
  for pid in "$@"; do taskset -a -p -c 0 "$pid" >/dev/null; done
}

# needs <tool...>: stops unless every tool is installed.
needs() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
  done
}

# build_targets <target...>: builds the programs, optimised, into $bin.
build_targets() {
  [ -z "${BRISEL_BENCH_BIN:-}" ] || return 0
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_BENCH=ON \
    -DBRISEL_TESTS=OFF >/dev/null
  ninja -C "$build" -j2 -l2 "$@" >/dev/null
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

# Connections an nginx worker may hold; it sets aside memory for each, so only benchmarks that
# need more raise it.
nginx_connections=${nginx_connections:-8192}

# run_nginx <http block lines>: nginx placed as the server under test (a worker per CPU when on
# both), no access log, those lines inside its http block; sets nginx_pid (the master) and
# nginx_workers.
run_nginx() {
  local workers=1
  [ "$placement" = both ] && workers=$(nproc)
  mkdir -p "$scratch/nginx"
  cat >"$scratch/nginx/nginx.conf" <<CONF
worker_processes $workers;
worker_rlimit_nofile $((nginx_connections + 100));
daemon off;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log;
events { worker_connections $nginx_connections; }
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
  "${on_server[@]}" nginx -c "$scratch/nginx/nginx.conf" -p "$scratch/nginx" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  for _ in $(seq 100); do
    mapfile -t nginx_workers < <(pgrep -P "$nginx_pid" || true)
    (( ${#nginx_workers[@]} == workers )) && break
    sleep 0.1
  done
  settle "$nginx_pid" "${nginx_workers[@]}"
}
