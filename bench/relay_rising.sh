#!/usr/bin/env bash
# The fragment rate each relay sustains when both it and the load generator have every CPU
# (nginx with a worker per CPU, brisel with its default engine threads): a fixed number of
# concurrent streamed solves whose fragments come ever closer together, step by step, until a
# step's added p99 passes the limit or a fragment is lost. Prints every step for both relays and
# the highest rate each sustained.
#
#   bench/relay_rising.sh [streams, default 1000] [ms apart per step, default "100 50 25 15 10 7 5 3 2"]
#                         [seconds per step, default 4] [p99 limit in ms, default 50]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
streams=${1:-1000}
steps=${2:-100 50 25 15 10 7 5 3 2}
seconds=${3:-4}
limit_ms=${4:-50}
placement=both

source "$root/bench/relay_common.sh"
place_processes
nginx_connections=$((2 * streams + 100))

# step <nginx|brisel> <ms apart>: one step against a fresh relay; prints the client's line.
step() {
  local name=$1 interval_ms=$2 fragments url body
  fragments=$(( seconds * 1000 / interval_ms ))
  start_upstream "$fragments" "$interval_ms"
  if [ "$name" = nginx ]; then
    start_nginx
    url=$nginx_url body=$chat_body
  else
    start_brisel
    url=$brisel_url body=$solve_body
  fi
  client "$streams" "$streams" "$fragments" "$url" "$body" || true
  stop_all
}

echo "== $streams concurrent streams, both relays and the load on every CPU; ${seconds} s per step"
printf '%-7s %14s %10s %12s %12s\n' relay "fragments/s" lost+bad "p50 µs" "p99 µs"
for name in nginx brisel; do
  best=0
  for interval_ms in $steps; do
    rate=$(( streams * 1000 / interval_ms ))
    line=$(step "$name" "$interval_ms")
    p99=$(field latency_p99_us "$line")
    printf '%-7s %14s %10s %12s %12s\n' "$name" "$rate" "$(bad "$line")" \
      "$(field latency_p50_us "$line")" "$p99"
    if (( $(bad "$line") > 0 )) || awk -v p="$p99" -v l="$limit_ms" 'BEGIN {exit !(p > l * 1000)}'; then
      break
    fi
    best=$rate
  done
  echo "$name sustained $best fragments/s (p99 <= $limit_ms ms, nothing lost)"
done
echo "target: brisel's sustained rate >= nginx's"
