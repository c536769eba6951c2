#!/usr/bin/env bash
# Time to the first fragment: what each relay adds to the direct path, from the client sending its
# request to the first fragment arriving (the upstream writes its first fragment as soon as it has
# read the request; brisel's figure includes binding the request, rendering the templates and
# building the provider request). Placed as relay_bench.sh places them (bench/common.sh).
#
#   (1) one stream at a time, the three paths taking turns stream by stream;
#   (2) 100 concurrent streams of 20 fragments 20 ms apart (5,000 fragments/s), each path on its
#       own in turn, who goes first rotating every round; the first 100 start spread over a
#       stream's length, so that starts keep apart rather than coming in bursts of 100.
#
# Each round gives every path's first-fragment p50 and p99; the relay's added time is its figure
# minus the direct path's of the same round. Printed: the median of the rounds and their spread
# (lowest..highest).
#
#   bench/first_fragment.sh [streams per path and round, default 100] [rounds, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench
streams=${1:-100}
rounds=${2:-5}
single_fragments=5 single_interval_ms=2
busy_concurrency=100 busy_fragments=20 busy_interval_ms=20
busy_ramp_ms=$((busy_fragments * busy_interval_ms))

source "$root/bench/relay_common.sh"
paths=(direct nginx brisel)

# added <path> <figure> <round lines...>: per round, that figure of the path minus the direct
# path's; the round lines hold the three paths' client lines, separated by '|'.
added() {
  local path=$1 figure=$2 line; shift 2
  local -A at=([direct]=1 [nginx]=2 [brisel]=3)
  for line in "$@"; do
    local own base
    own=$(field "$figure" "$(cut -d'|' -f"${at[$path]}" <<<"$line")")
    base=$(field "$figure" "$(cut -d'|' -f1 <<<"$line")")
    awk -v a="$own" -v b="$base" 'BEGIN {printf "%.1f\n", a - b}'
  done
}

# report <title> <round lines...>: the table of one part.
report() {
  local title=$1; shift
  echo "$title"
  printf '%-8s %16s %16s %26s %26s %9s\n' path "first p50 µs" "first p99 µs" \
    "added p50 µs (spread)" "added p99 µs (spread)" lost+bad
  for path in "${paths[@]}"; do
    local -A col=([direct]=1 [nginx]=2 [brisel]=3)
    local own=() round
    for round in "$@"; do own+=("$(cut -d'|' -f"${col[$path]}" <<<"$round")"); done
    local p50 p99 spread50="" spread99="" a50=- a99=-
    p50=$(median $(fields first_p50_us "${own[@]}"))
    p99=$(median $(fields first_p99_us "${own[@]}"))
    if [ "$path" != direct ]; then
      mapfile -t d50 < <(added "$path" first_p50_us "$@")
      mapfile -t d99 < <(added "$path" first_p99_us "$@")
      a50=$(median "${d50[@]}") a99=$(median "${d99[@]}")
      spread50="($(printf '%s\n' "${d50[@]}" | sort -g | sed -n '1p;$p' | paste -sd' ' | sed 's/ /../'))"
      spread99="($(printf '%s\n' "${d99[@]}" | sort -g | sed -n '1p;$p' | paste -sd' ' | sed 's/ /../'))"
    fi
    printf '%-8s %16s %16s %26s %26s %9s\n' "$path" "$p50" "$p99" "$a50 $spread50" \
      "$a99 $spread99" "$(bad "${own[@]}")"
  done
}

echo "== (1) one stream at a time: $streams streams per path and round x $single_fragments" \
  "fragments, ${single_interval_ms} ms apart; $rounds rounds"
start_paths "$single_fragments" "$single_interval_ms"
single=()
for round in $(seq "$rounds"); do
  mapfile -t lines < <(client "$streams" 1 "$single_fragments" "${targets[@]}" || true)
  single+=("${lines[0]}|${lines[1]}|${lines[2]}")
done
stop_all
report "first fragment, 1 stream" "${single[@]}"

echo
echo "== (2) $busy_concurrency concurrent streams: $((streams * 3)) streams per path and round x" \
  "$busy_fragments fragments, ${busy_interval_ms} ms apart; $rounds rounds"
start_paths "$busy_fragments" "$busy_interval_ms"
busy=()
for round in $(seq "$rounds"); do
  declare -A line=()
  # Who goes first rotates every round, so a busy spell of the machine falls on each in turn.
  for turn in 0 1 2; do
    i=$(( (turn + round) % 3 ))
    line[${paths[$i]}]=$(client --ramp "$busy_ramp_ms" $((streams * 3)) "$busy_concurrency" \
      "$busy_fragments" \
      "${targets[@]:$((i * 2)):2}" || true)
  done
  busy+=("${line[direct]}|${line[nginx]}|${line[brisel]}")
  unset line
done
stop_all
report "first fragment, $busy_concurrency concurrent streams" "${busy[@]}"
echo "targets: added p50 <= nginx's + 200 µs; p99 at $busy_concurrency streams <= 2000 µs"
