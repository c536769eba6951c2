#!/usr/bin/env bash
# Instructions per /health request, the API server beside nginx, counted by callgrind: each server
# runs under valgrind and answers two fixed numbers of keep-alive requests, one run each; the
# difference over the difference in requests leaves start-up and shutdown out. Counts do not
# depend on how busy a shared machine is, so this is the figure to compare a change by.
#
#   bench/health_cost.sh [requests, default 5000] [connections, default 4]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
requests=${1:-5000}
connections=${2:-4}
source "$root/bench/common.sh"

needs valgrind callgrind_annotate nginx curl python3
build_targets health_server

# send <port> <requests>: that many GET /health on <connections> keep-alive connections in turn,
# each answer read whole before the next request.
send() {
  python3 - "$1" "$2" "$connections" <<'PY'
import socket, sys
port, count, conns = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
request = f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
sockets = [socket.create_connection(("127.0.0.1", port)) for _ in range(conns)]
for i in range(count):
    s = sockets[i % conns]
    s.sendall(request)
    reply = b""
    while True:
        got = s.recv(65536)
        if not got:
            sys.exit("connection closed")
        reply += got
        head, sep, body = reply.partition(b"\r\n\r\n")
        if not sep:
            continue
        length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:"))
        if len(body) >= length:
            break
PY
}

# total <callgrind out>: the instructions the run executed.
total() { awk '/^(summary|totals):/ {print $2; exit}' "$1"; }

# brisel_run <requests>: instructions of a run of the API server that answers that many.
brisel_run() {
  local out="$scratch/brisel.$1.cg" port pid
  port=$(free_port)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$bin/health_server" "$port" \
    >"$scratch/brisel.out" 2>"$scratch/brisel.log" &
  pid=$!
  wait_port "$scratch/brisel.out" >/dev/null
  send "$port" "$1"
  kill "$pid"
  wait "$pid" || true
  total "$out"
}

# nginx_run <requests>: the same for one nginx process (no master), keeping every connection open.
nginx_run() {
  local out="$scratch/nginx.$1.cg" port pid
  port=$(free_port)
  mkdir -p "$scratch/nginx"
  cat >"$scratch/nginx/cost.conf" <<CONF
worker_processes 1;
master_process off;
daemon off;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $scratch/nginx;
  proxy_temp_path $scratch/nginx;
  fastcgi_temp_path $scratch/nginx;
  uwsgi_temp_path $scratch/nginx;
  scgi_temp_path $scratch/nginx;
  server {
    listen 127.0.0.1:$port;
    location = /health {
      default_type "application/json; charset=utf-8";
      return 200 '{"status":"ok"}';
    }
  }
}
CONF
  valgrind --tool=callgrind --callgrind-out-file="$out" nginx -c "$scratch/nginx/cost.conf" \
    -p "$scratch/nginx" >"$scratch/nginx.log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    curl -sf "http://127.0.0.1:$port/health" >/dev/null && break
    sleep 0.1
  done
  send "$port" "$1"
  kill -QUIT "$pid"
  wait "$pid" || true
  total "$out"
}

echo "== instructions per GET /health ($requests requests on $connections connections, callgrind)"
for name in nginx brisel; do
  small=$("${name}_run" 1000)
  large=$("${name}_run" $((1000 + requests)))
  printf '%-8s %8d\n' "$name" $(((large - small) / requests))
done
