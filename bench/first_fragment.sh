#!/usr/bin/env bash
# Time to the first fragment: what each relay adds to the direct path, from the client sending its
# request to the first fragment arriving (the upstream writes its first fragment as soon as it has
# read the request; brisel's figure includes binding the request, rendering the templates and
# building the provider request). Placed as relay_bench.sh places them (bench/common.sh).
#
#   (1) one stream at a time, the paths taking turns stream by stream;
#   (2) 100 concurrent streams of 20 fragments 20 ms apart (5,000 fragments/s), each path on its
#       own in turn, who goes first rotating every round; the first 100 start spread over a
#       stream's length, so that starts keep apart rather than coming in bursts of 100.
#
# Each round gives every path's first-fragment p50 and p99; the relay's added time is its figure
# minus the direct path's of the same round. Printed: the median of the rounds and their spread
# (lowest..highest). On a shared machine runs differ by more than a change may gain: to compare
# with a program built earlier, name its folder in $BRISEL_BENCH_EARLIER and it runs as a fourth
# path ("earlier") in the same rounds, beside the same CPU.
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
[ -z "${BRISEL_BENCH_EARLIER:-}" ] || paths+=(earlier)

# start_earlier: the earlier program beside brisel, placed alike; its url joins the targets.
start_earlier() {
  rm -f "$scratch/earlier.out"
  "${on_server[@]}" "$BRISEL_BENCH_EARLIER/relay_server" "http://127.0.0.1:$upstream_port/v1" \
    >"$scratch/earlier.out" 2>"$scratch/earlier.log" &
  local pid=$! port
  pids+=("$pid")
  port=$(wait_port "$scratch/earlier.out")
  settle "$pid"
  targets+=("http://127.0.0.1:$port/api/llm/run/topic_answer/stream" "$solve_body")
}

# start_all <fragments> <interval ms>: the upstream and every relay, warmed up.
start_all() {
  start_paths "$1" "$2"
  [ -z "${BRISEL_BENCH_EARLIER:-}" ] || { start_earlier; client 3 1 "$1" "${targets[@]:6:2}" >/dev/null; }
}

# column <round line> <path index>: that path's client line of a round ('|' between paths).
column() { cut -d'|' -f"$(($2 + 1))" <<<"$1"; }

# added <path index> <figure> <round lines...>: per round, that figure of the path minus the
# direct path's.
added() {
  local at=$1 figure=$2 line; shift 2
  for line in "$@"; do
    awk -v a="$(field "$figure" "$(column "$line" "$at")")" \
      -v b="$(field "$figure" "$(column "$line" 0)")" 'BEGIN {printf "%.1f\n", a - b}'
  done
}

# report <title> <round lines...>: the table of one part.
report() {
  local title=$1; shift
  echo "$title"
  printf '%-8s %14s %14s %28s %30s %9s\n' path "first p50 µs" "first p99 µs" \
    "added p50 µs (spread)" "added p99 µs (spread)" lost+bad
  local at
  for at in "${!paths[@]}"; do
    local own=() round a50=- a99=-
    for round in "$@"; do own+=("$(column "$round" "$at")"); done
    if ((at > 0)); then
      mapfile -t d50 < <(added "$at" first_p50_us "$@")
      mapfile -t d99 < <(added "$at" first_p99_us "$@")
      a50="$(median "${d50[@]}") ($(range_of "${d50[@]}"))"
      a99="$(median "${d99[@]}") ($(range_of "${d99[@]}"))"
    fi
    printf '%-8s %14s %14s %28s %30s %9s\n' "${paths[$at]}" \
      "$(median $(fields first_p50_us "${own[@]}"))" "$(median $(fields first_p99_us "${own[@]}"))" \
      "$a50" "$a99" "$(bad "${own[@]}")"
  done
  # The two brisel builds take turns within a round, so the per-round difference shows the change.
  if ((${#paths[@]} > 3)); then
    local line gains=()
    for line in "$@"; do
      gains+=("$(awk -v a="$(field first_p50_us "$(column "$line" 2)")" \
        -v b="$(field first_p50_us "$(column "$line" 3)")" 'BEGIN {printf "%.1f\n", a - b}')")
    done
    echo "first p50, brisel - earlier: $(median "${gains[@]}") µs (rounds: ${gains[*]})"
  fi
}

echo "== (1) one stream at a time: $streams streams per path and round x $single_fragments" \
  "fragments, ${single_interval_ms} ms apart; $rounds rounds"
start_all "$single_fragments" "$single_interval_ms"
single=()
for round in $(seq "$rounds"); do
  mapfile -t lines < <(client "$streams" 1 "$single_fragments" "${targets[@]}" || true)
  single+=("$(IFS='|'; echo "${lines[*]}")")
done
stop_all
report "first fragment, 1 stream" "${single[@]}"

echo
echo "== (2) $busy_concurrency concurrent streams: $((streams * 3)) streams per path and round x" \
  "$busy_fragments fragments, ${busy_interval_ms} ms apart; $rounds rounds"
start_all "$busy_fragments" "$busy_interval_ms"
busy=()
for round in $(seq "$rounds"); do
  lines=()
  # Who goes first rotates every round, so a busy spell of the machine falls on each in turn.
  for turn in "${!paths[@]}"; do
    i=$(( (turn + round) % ${#paths[@]} ))
    lines[$i]=$(client --ramp "$busy_ramp_ms" $((streams * 3)) "$busy_concurrency" \
      "$busy_fragments" "${targets[@]:$((i * 2)):2}" || true)
  done
  busy+=("$(IFS='|'; echo "${lines[*]}")")
done
stop_all
report "first fragment, $busy_concurrency concurrent streams" "${busy[@]}"
echo "targets: added p50 <= nginx's + 200 µs; p99 at $busy_concurrency streams <= 2000 µs"
