#!/usr/bin/env bash
# Streamed solves at scale, brisel beside nginx: for each count of concurrent streams, every
# stream gets N fragments T ms apart from the stamping upstream, read straight from it (direct),
# then through nginx and through brisel, each path alone. Prints per relay and count: fragments
# lost or out of order, the latency it adds to the direct path (p50, p99), its CPU time per
# fragment and its peak resident memory (VmHWM, a fresh process for every run).
#
#   bench/relay_scale.sh [stream counts, default "1 100 1000 10000"] [fragments, default 20]
#                        [ms apart, default 1000] [placement, default pinned; see bench/common.sh]
#                        [rounds, default 1]
# A count may carry its own spacing as <streams>:<ms apart>, so one table can hold loads of
# different rates: "1:2 100:20 1000:100" is one stream every 2 ms, 5,000 and 10,000 fragments/s.
# With several rounds (the relays taking turns to go first), the timings are printed as the median
# and the spread over the rounds: single runs on a shared machine vary by more than the targets.
#
# Each count's streams start at once, as a burst of solves would. How a relay spreads their starts
# decides how their fragments bunch, and with it how many fragments a wake-up serves: at 1,000
# streams that moves the CPU per fragment as much as the relaying does (relay_client --ramp gives
# both relays the same evenly spread starts).
#
# A relay holds two descriptors per stream: a count the open-file limit (ulimit -n) cannot hold
# is lowered to what it can, and the table says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
counts=${1:-1 100 1000 10000}
fragments=${2:-20}
interval_ms=${3:-1000}
placement=${4:-pinned}
rounds=${5:-1}

source "$root/bench/relay_common.sh"
place_processes
ulimit -n "$(ulimit -Hn)"
# Two descriptors per stream, and some to spare for the listener, the reactor and the logs.
most_streams=$((($(ulimit -n) - 200) / 2))

# run_path <direct|nginx|brisel> <streams>: one run of that path; prints the client's line, the
# relay's CPU ticks and its peak resident kilobytes (0 0 for the direct path).
run_path() {
  local name=$1 streams=$2 url body relay_pids=() before line
  start_upstream "$fragments" "$interval_ms"
  case $name in
    direct) url=$upstream_url body=$chat_body ;;
    nginx)
      nginx_connections=$((2 * streams + 100))
      start_nginx
      url=$nginx_url body=$chat_body relay_pids=("$nginx_pid" "${nginx_workers[@]}")
      ;;
    brisel)
      start_brisel
      url=$brisel_url body=$solve_body relay_pids=("$brisel_pid")
      ;;
  esac
  before=0
  (( ${#relay_pids[@]} )) && before=$(cpu_us "${relay_pids[@]}")
  line=$(client "$streams" "$streams" "$fragments" "$url" "$body" || true)
  if (( ${#relay_pids[@]} )); then
    echo "$line cpu=$(( $(cpu_us "${relay_pids[@]}") - before )) peak=$(peak_kb "${relay_pids[@]}")"
  else
    echo "$line cpu=0 peak=0"
  fi
  stop_all
}

# spread <numbers...>: "median (min..max)", one decimal, signed.
spread() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
    if (NR == 1) printf "%+.1f", v[1]; else printf "%+.1f (%+.1f..%+.1f)", v[int((NR + 1) / 2)], v[1], v[NR]
  }'
}

default_interval_ms=$interval_ms
echo "== concurrent streams x $fragments fragments, ${interval_ms} ms apart unless a count says; placement $placement; $rounds round(s)"
printf '%-8s %-7s %14s %9s %30s %30s %28s %12s\n' streams:ms relay fragments lost+bad \
  "added p50 µs" "added p99 µs" "CPU µs/frag" "peak RSS MB"
for entry in $counts; do
  wanted=${entry%%:*}
  interval_ms=$default_interval_ms
  [[ $entry == *:* ]] && interval_ms=${entry#*:}
  streams=$wanted
  (( streams > most_streams )) && streams=$most_streams
  note=""
  (( streams != wanted )) && note=" (asked $wanted; open-file limit $(ulimit -n))"
  total=$((streams * fragments))
  declare -A p50s=() p99s=() cpus=() got=() lost=() peak=()
  for round in $(seq "$rounds"); do
    direct=$(run_path direct "$streams")
    order=(nginx brisel)
    (( round % 2 )) || order=(brisel nginx)
    for name in "${order[@]}"; do
      line=$(run_path "$name" "$streams")
      p50s[$name]+=" $(awk -v a="$(field latency_p50_us "$line")" -v b="$(field latency_p50_us "$direct")" 'BEGIN {print a - b}')"
      p99s[$name]+=" $(awk -v a="$(field latency_p99_us "$line")" -v b="$(field latency_p99_us "$direct")" 'BEGIN {print a - b}')"
      cpus[$name]+=" $(awk -v c="$(field cpu "$line")" -v n="$total" 'BEGIN {print c / n}')"
      # A client that failed prints no figures: count them as none.
      arrived=$(field fragments "$line") kb=$(field peak "$line")
      got[$name]=$(( ${got[$name]:-0} + ${arrived:-0} ))
      lost[$name]=$(( ${lost[$name]:-0} + $(bad "$line") ))
      peak[$name]=$(( ${kb:-0} > ${peak[$name]:-0} ? ${kb:-0} : ${peak[$name]:-0} ))
    done
  done
  for name in nginx brisel; do
    # shellcheck disable=SC2086  # the figures are space-separated on purpose
    printf '%-8s %-7s %14s %9s %30s %30s %28s %12.1f\n' "$streams:$interval_ms$note" "$name" \
      "${got[$name]}/$((total * rounds))" "${lost[$name]}" "$(spread ${p50s[$name]})" \
      "$(spread ${p99s[$name]})" "$(spread ${cpus[$name]} | tr -d +)" \
      "$(awk -v k="${peak[$name]}" 'BEGIN {print k / 1024}')"
  done
  unset p50s p99s cpus got lost peak
done
echo "targets: nothing lost; brisel's added p50 within 10% of nginx's, added p99 <= 1.5x nginx's,"
echo "CPU per fragment <= 1.3x nginx's; at 10,000 streams brisel's peak RSS <= 150 MB"
