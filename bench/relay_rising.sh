#!/usr/bin/env bash
# The fragment rate each relay sustains when both it and the load generator have every CPU
# (nginx with a worker per CPU, brisel with its default engine threads): a fixed number of
# concurrent streamed solves whose fragments come ever closer together, step by step, until a
# step's added p99 passes the limit or a fragment is lost.
#
# The two relays climb side by side: at every step each relay still climbing runs once, who goes
# first alternating from step to step, so a busy spell of the shared machine falls on both rather
# than on whichever ran its whole climb then. The climb is repeated for a number of rounds; a
# round's figure is the highest rate each relay sustained in it. Prints every step, each round's
# figures, and per relay the median of the rounds and their spread (lowest..highest).
#
#   bench/relay_rising.sh [streams, default 1000] [ms apart per step, default "100 50 25 15 10 7 5 3 2"]
#                         [seconds per step, default 4] [p99 limit in ms, default 50]
#                         [rounds, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
streams=${1:-1000}
steps=${2:-100 50 25 15 10 7 5 3 2}
seconds=${3:-4}
limit_ms=${4:-50}
rounds=${5:-3}
placement=both
relays=(nginx brisel)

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

# passed <client line>: whether the step kept every fragment and its p99 within the limit.
passed() {
  (( $(bad "$1") == 0 )) && awk -v p="$(field latency_p99_us "$1")" -v l="$limit_ms" \
    'BEGIN {exit !(p <= l * 1000)}'
}

# climb <round>: both relays up the steps; sets sustained[relay] to the round's figure.
climb() {
  local round=$1 at=0 interval_ms rate name line turn
  declare -gA sustained=([nginx]=0 [brisel]=0)
  declare -A climbing=([nginx]=1 [brisel]=1)
  for interval_ms in $steps; do
    rate=$(( streams * 1000 / interval_ms ))
    for turn in 0 1; do
      name=${relays[$(( (turn + at + round) % 2 ))]}
      (( climbing[$name] )) || continue
      line=$(step "$name" "$interval_ms")
      printf '%-6s %-7s %14s %10s %12s %12s\n' "$round" "$name" "$rate" "$(bad "$line")" \
        "$(field latency_p50_us "$line")" "$(field latency_p99_us "$line")"
      if passed "$line"; then sustained[$name]=$rate; else climbing[$name]=0; fi
    done
    (( climbing[nginx] || climbing[brisel] )) || break
    at=$((at + 1))
  done
}

echo "== $streams concurrent streams, both relays and the load on every CPU; ${seconds} s per step," \
  "$rounds rounds"
printf '%-6s %-7s %14s %10s %12s %12s\n' round relay "fragments/s" lost+bad "p50 µs" "p99 µs"
declare -A figures=([nginx]="" [brisel]="")
for round in $(seq "$rounds"); do
  climb "$round"
  echo "round $round sustained: nginx ${sustained[nginx]}, brisel ${sustained[brisel]} fragments/s"
  for name in "${relays[@]}"; do figures[$name]+="${sustained[$name]} "; done
done
for name in "${relays[@]}"; do
  read -ra own <<<"${figures[$name]}"
  echo "$name sustained $(median "${own[@]}") fragments/s, median of $rounds rounds" \
    "($(range_of "${own[@]}")) (p99 <= $limit_ms ms, nothing lost)"
done
echo "target: brisel's sustained rate >= nginx's"
