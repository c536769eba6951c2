#!/usr/bin/env bash
# Headless smoke test: without a display brisel says so, prints the control panel line, serves
# the bound methods through the bridge to the token holder only, loads no desktop library, and
# ends cleanly on SIGTERM.
#   headless_smoke.sh <brisel>
set -euo pipefail
brisel=$(realpath "${1:?path of brisel}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export APPDATA="$work/appdata"
unset DISPLAY WAYLAND_DISPLAY

fail() { echo "$*" >&2; cat "$work/err" >&2 || true; exit 1; }

# The desktop libraries are the window program's alone.
desktop='gtk|gdk|webkit|javascriptcore|soup'
if ldd "$brisel" | grep -Eq "$desktop"; then fail "the core links desktop libraries"; fi

# Options outside the known ones are refused before anything starts.
if "$brisel" --verbose 2>"$work/err"; then fail "an unknown option was accepted"; fi
grep -q "unknown option: --verbose" "$work/err" || fail "no message for an unknown option"

coproc BRISEL { exec "$brisel" 2>"$work/err"; }
pid=$BRISEL_PID
read -r -t 120 line <&"${BRISEL[0]}" || fail "no control panel line"
[[ "$line" =~ ^Control\ panel:\ http://127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{64})$ ]] ||
  fail "unexpected line: $line"
port=${BASH_REMATCH[1]}
token=${BASH_REMATCH[2]}
if grep -Eq "$desktop" "/proc/$pid/maps"; then fail "the core maps desktop libraries"; fi
[ "$(grep -c "No display found; running headless" "$work/err")" -eq 1 ] ||
  fail "the missing display was not reported once"

call() {
  curl -sS --noproxy '*' -X POST -H "X-Brisel-Token: $1" -w ' %{http_code}' \
    -d "{\"method\":\"$2\",\"args\":[]}" "http://127.0.0.1:$port/bridge/call"
}
answer=$(call "$token" GetServiceStatus)
expected='{"result":{"running":false,"port":8080,"local_accessible":false,"lan_accessible":false}} 200'
[ "$answer" = "$expected" ] || fail "GetServiceStatus answered: $answer"
answer=$(call "0$token" GetServiceStatus)
[[ "$answer" == *" 403" ]] || fail "a wrong token was answered: $answer"
page=$(curl -sS --noproxy '*' -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/")
[ "$page" = 200 ] || fail "the page answered $page"
if grep -q "$token" "$work/err"; then fail "the token reached the log"; fi

# One instance per configuration folder: a second one, whichever way it names the folder, ends
# with status 3 naming the first, which keeps answering.
for folder in "" "$APPDATA/brisel"; do
  second=(--headless)
  [ -z "$folder" ] || second+=(--config-dir "$folder")
  status=0
  "$brisel" "${second[@]}" >"$work/second.out" 2>"$work/second.err" || status=$?
  [ "$status" -eq 3 ] || fail "a second instance (${second[*]}) ended with status $status"
  [ "$(cat "$work/second.err")" = "Brisel 已在运行 (进程 $pid)" ] ||
    fail "a second instance said: $(cat "$work/second.err")"
  [ ! -s "$work/second.out" ] || fail "a second instance printed: $(cat "$work/second.out")"
done
answer=$(call "$token" GetServiceStatus)
[ "$answer" = "$expected" ] || fail "after a second instance GetServiceStatus answered: $answer"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "brisel ended with status $status after SIGTERM"

# Asked for: no word about the display, even with one named, the bridge on the port given, the configuration in the
# folder given (made when missing).
coproc BRISEL { DISPLAY=:4242 exec "$brisel" --headless --control-port "$port" --config-dir "$work/chosen" 2>"$work/err"; }
pid=$BRISEL_PID
read -r -t 120 line <&"${BRISEL[0]}" || fail "no control panel line with --headless"
[[ "$line" == "Control panel: http://127.0.0.1:$port/#token="* ]] || fail "unexpected line: $line"
if grep -Eq "$desktop" "/proc/$pid/maps"; then fail "the core maps desktop libraries"; fi
if grep -q "No display" "$work/err"; then fail "--headless reported a missing display"; fi
[ "$(cat "$work/chosen/brisel.lock")" = "$pid" ] || fail "the chosen folder is not locked by $pid"
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "brisel ended with status $status after SIGINT"
echo "headless: panel on port $port, bridge answered, one instance per folder, clean exits"
