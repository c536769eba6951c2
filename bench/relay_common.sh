# shellcheck shell=bash
# What the relay benchmarks share (sourced by every relay_*.sh and first_fragment.sh, with $root
# set): the stamping upstream, the two relays and the client, placed as common.sh's $placement
# says (by default the relay under test on CPU 0, upstream and client on CPU 1), and the helpers
# that read and sum up the client's figures.
source "$root/bench/common.sh"

needs nginx taskset curl python3
ulimit -n 20000
build_targets stamp_upstream relay_server relay_client

# start_upstream <fragments> <interval ms>: sets upstream_pid and upstream_port.
start_upstream() {
  rm -f "$scratch/upstream.out"
  "${on_load[@]}" "$bin/stamp_upstream" "$1" "$2" >"$scratch/upstream.out" &
  upstream_pid=$!
  pids+=("$upstream_pid")
  upstream_port=$(wait_port "$scratch/upstream.out")
  upstream_url="http://127.0.0.1:$upstream_port/v1/chat/completions"
}

# start_brisel: sets brisel_pid and brisel_port. Its log lines go to a file, as the desktop's would
# go to the window.
start_brisel() {
  rm -f "$scratch/brisel.out"
  "${on_server[@]}" "$bin/relay_server" "http://127.0.0.1:$upstream_port/v1" \
    >"$scratch/brisel.out" 2>"$scratch/brisel.log" &
  brisel_pid=$!
  pids+=("$brisel_pid")
  brisel_port=$(wait_port "$scratch/brisel.out")
  settle "$brisel_pid"
  brisel_url="http://127.0.0.1:$brisel_port/api/llm/run/topic_answer/stream"
}

# start_nginx: nginx relaying to the upstream without buffering; sets nginx_url, nginx_pid and
# nginx_workers.
start_nginx() {
  nginx_port=$(free_port)
  run_nginx "  upstream stamp { server 127.0.0.1:$upstream_port; keepalive 1024; }
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    location / {
      proxy_pass http://stamp;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
      proxy_buffering off;
    }
  }"
  nginx_url="http://127.0.0.1:$nginx_port/v1/chat/completions"
}

solve_body='{"discipline":"shuxue","topic":"计算：1+1=？","topic_type":"计算题"}'
chat_body='{"model":"bench-model","stream":true,"messages":[{"role":"user","content":"1+1"}]}'
# client <streams> <concurrency> <fragments> <url> <body> [<url> <body>...]: the client's
# key=value line per target.
client() { "${on_load[@]}" "$bin/relay_client" "$@"; }

# start_paths <fragments> <interval ms>: the upstream and both relays, warmed up; sets targets,
# the client's arguments for the three paths in turn: direct, nginx, brisel.
start_paths() {
  start_upstream "$1" "$2"
  start_nginx
  start_brisel
  targets=("$upstream_url" "$chat_body" "$nginx_url" "$chat_body" "$brisel_url" "$solve_body")
  client 3 1 "$1" "${targets[@]}" >/dev/null
}

# cpu_us <pid...>: microseconds the processes' threads have run (from the scheduler's nanosecond
# accounting: clock ticks are too coarse for a few hundred fragments).
cpu_us() {
  local total=0 task
  for pid in "$@"; do
    for task in /proc/"$pid"/task/*/schedstat; do
      total=$((total + $(cut -d' ' -f1 "$task")))
    done
  done
  echo $((total / 1000))
}
# peak_kb <pid...>: the sum of their peak resident sizes.
peak_kb() {
  local total=0
  for pid in "$@"; do
    total=$((total + $(awk '/VmHWM/ {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }

# median <numbers...>: the middle one (the lower middle of an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# range_of <numbers...>: "lowest..highest".
range_of() { printf '%s\n' "$@" | sort -g | sed -n '1p;$p' | paste -sd' ' | sed 's/ /../'; }
# fields <name> <lines...>: that field of each key=value line.
fields() { local name=$1; shift; for line in "$@"; do field "$name" "$line"; done; }
# bad <lines...>: lost, out-of-order and failed fragments over all lines.
bad() {
  local total=0
  for line in "$@"; do
    total=$((total + $(field lost "$line") + $(field disorder "$line") + $(field errors "$line")))
  done
  echo "$total"
}
