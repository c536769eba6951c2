#!/usr/bin/env bash
# Streamed solves relayed by the API server, beside the same streams read straight from the
# upstream and relayed by nginx (proxy_buffering off), in the same run. The upstream
# (stamp_upstream) writes each fragment's monotonic send time into it; the client (relay_client)
# subtracts that from the arrival time. The relay under test (brisel or nginx) runs on CPU 0,
# upstream and client on CPU 1 (taskset).
#
#   (a) latency: one stream at a time, the three paths taking turns stream by stream; fragment
#       latency p50/p99 per path and the time to the first fragment (brisel's includes binding the
#       request and rendering the templates), and what each relay adds to the direct path.
#   (b) load: 1,000 concurrent streams of 50 fragments 100 ms apart; every fragment delivered in
#       order, peak resident memory (VmHWM) and CPU time per fragment of each relay.
#
#   Each part runs in rounds; the medians of the rounds are reported. In (b) the relays take turns
#   and swap places every round.
#
#   bench/relay_bench.sh [streams per round for (a), default 10] [fragments per stream for (a),
#                        default 200] [rounds, default 5]
# Build folder: $BRISEL_BENCH_BUILD, default build/bench (optimised).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
latency_streams=${1:-10}
latency_fragments=${2:-200}
rounds=${3:-5}
latency_interval_ms=2
load_streams=1000
load_fragments=50
load_interval_ms=100

source "$root/bench/relay_common.sh"

# This machine is shared: each part runs in rounds, the relays taking turns, and the medians of
# the rounds are what count.
echo "== (a) latency: $latency_streams streams per path x $latency_fragments fragments, ${latency_interval_ms} ms apart; median of $rounds rounds"
start_paths "$latency_fragments" "$latency_interval_ms"
direct=() nginx=() brisel=()
# Within a round the paths take turns stream by stream, so a busy spell of the machine falls on
# all three alike.
for round in $(seq "$rounds"); do
  mapfile -t round_lines < <(client "$latency_streams" 1 "$latency_fragments" "${targets[@]}" || true)
  direct+=("${round_lines[0]}") nginx+=("${round_lines[1]}") brisel+=("${round_lines[2]}")
done
stop_all

printf '%-8s %10s %12s %12s %14s %14s %10s\n' path fragments "p50 µs" "p99 µs" "first p50 µs" \
  "first p99 µs" lost+bad
declare -A p50 p99 first
for name in direct nginx brisel; do
  declare -n lines=$name
  p50[$name]=$(median $(fields latency_p50_us "${lines[@]}"))
  p99[$name]=$(median $(fields latency_p99_us "${lines[@]}"))
  first[$name]=$(median $(fields first_p50_us "${lines[@]}"))
  printf '%-8s %10s %12s %12s %14s %14s %10s\n' "$name" \
    "$(( $(fields fragments "${lines[@]}" | paste -sd+) ))" "${p50[$name]}" "${p99[$name]}" \
    "${first[$name]}" "$(median $(fields first_p99_us "${lines[@]}"))" "$(bad "${lines[@]}")"
  unset -n lines
done
for name in nginx brisel; do
  awk -v n="$name" -v p50="${p50[$name]}" -v p99="${p99[$name]}" -v f="${first[$name]}" \
    -v d50="${p50[direct]}" -v d99="${p99[direct]}" -v df="${first[direct]}" 'BEGIN {
    printf "added by %-6s: p50 %+.1f µs, p99 %+.1f µs, first fragment %+.1f µs\n", n, p50-d50, p99-d99, f-df
  }'
done
# The relays take turns within a round, so the per-round difference shows how steady the gap is.
paste -d' ' <(fields latency_p50_us "${brisel[@]}") <(fields latency_p50_us "${nginx[@]}") |
  awk '{printf "%s%+.1f", (NR > 1 ? " " : "p50 brisel - nginx by round (µs): "), $1 - $2} END {print ""}'
echo "targets: added p50 <= that of nginx, added p99 within 2x, first-fragment overhead < 1000 µs"

echo
echo "== (b) load: $load_streams concurrent streams x $load_fragments fragments, ${load_interval_ms} ms apart; median of $rounds rounds"
total_fragments=$((load_streams * load_fragments))

# load_round <nginx|brisel>: one round against that relay; appends the client's line, the relay's
# CPU ticks and its peak resident kilobytes to <relay>_lines, _cpu and _peak.
nginx_lines=() nginx_cpu=() nginx_peak=() brisel_lines=() brisel_cpu=() brisel_peak=()
load_round() {
  local name=$1 url body relay_pids before
  start_upstream "$load_fragments" "$load_interval_ms"
  if [ "$name" = nginx ]; then
    start_nginx
    url=$nginx_url body=$chat_body relay_pids=("$nginx_pid" "${nginx_workers[@]}")
  else
    start_brisel
    url=$brisel_url body=$solve_body relay_pids=("$brisel_pid")
  fi
  declare -n lines=${name}_lines cpu=${name}_cpu peak=${name}_peak
  before=$(cpu_us "${relay_pids[@]}")
  lines+=("$(client "$load_streams" "$load_streams" "$load_fragments" "$url" "$body" || true)")
  cpu+=($(( $(cpu_us "${relay_pids[@]}") - before )))
  peak+=("$(peak_kb "${relay_pids[@]}")")
  stop_all
}
for round in $(seq "$rounds"); do
  if (( round % 2 )); then load_round nginx; load_round brisel; else load_round brisel; load_round nginx; fi
done

per_fragment() { awk -v t="$1" -v n="$total_fragments" 'BEGIN {printf "%.1f\n", t / n}'; }
printf '%-8s %12s %10s %12s %12s %12s %22s\n' relay fragments lost+bad "p50 µs" "p99 µs" \
  "peak RSS MB" "CPU µs/frag (rounds)"
for name in nginx brisel; do
  declare -n lines=${name}_lines cpu=${name}_cpu peak=${name}_peak
  rounds_cpu=$(for t in "${cpu[@]}"; do per_fragment "$t"; done | paste -sd' ')
  printf '%-8s %12s %10s %12s %12s %12.1f %8s (%s)\n' "$name" \
    "$(( $(fields fragments "${lines[@]}" | paste -sd+) ))" "$(bad "${lines[@]}")" \
    "$(median $(fields latency_p50_us "${lines[@]}"))" \
    "$(median $(fields latency_p99_us "${lines[@]}"))" \
    "$(awk -v k="$(printf '%s\n' "${peak[@]}" | sort -n | tail -1)" 'BEGIN {print k / 1024}')" \
    "$(per_fragment "$(median "${cpu[@]}")")" "$rounds_cpu"
  unset -n lines cpu peak
done
echo "expected fragments per relay: $((total_fragments * rounds)); peak RSS is the highest round's"
echo "targets: nothing lost, brisel peak RSS < 60 MB, CPU per fragment within 1.5x nginx's"
