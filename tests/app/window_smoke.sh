#!/usr/bin/env bash
# Window smoke test: starts brisel on a virtual display, takes a screenshot once the page has
# been drawn, and ends the program with SIGTERM, which must end it and its window cleanly. The
# window is a program of its own (brisel-window): the core maps no desktop library, the token is
# not on the window's command line, the window goes when the core is killed, and the core ends
# when the window does.
#   window_smoke.sh <brisel> <screenshot.png>
set -euo pipefail
brisel=$(realpath "${1:?path of brisel}")
shot=${2:?path of the screenshot}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/appdata"

# No accessibility bus for a window nobody reads.
export NO_AT_BRIDGE=1
export APPDATA="$work/appdata" BRISEL="$brisel" WORK="$work" SHOT="$shot"
exec xvfb-run -a -s "-screen 0 1280x800x24" bash -euo pipefail -c '
  fail() { echo "$*" >&2; cat "$WORK/err" >&2; exit 1; }

  # start: brisel in the background (pid), once its window is on the screen (window: its pid).
  # Drawing cannot be awaited from outside: look every half second, for at most two minutes.
  start() {
    "$BRISEL" >"$WORK/out" 2>"$WORK/err" &
    pid=$!
    for attempt in $(seq 240); do
      kill -0 "$pid" 2>/dev/null || fail "brisel ended before showing its window"
      window=$(pgrep -P "$pid" -x brisel-window || true)
      [ -n "$window" ] && xwininfo -root -tree | grep -q "\"Brisel\"" && return
      sleep 0.5
    done
    fail "no window appeared"
  }

  # gone <pid>: waits until the process has ended (at most a minute); an orphan nobody reaped yet
  # counts as ended.
  gone() {
    for attempt in $(seq 120); do
      grep -qs "^State:[[:space:]]*[^Z]" "/proc/$1/status" || return 0
      sleep 0.5
    done
    return 1
  }

  start
  # A drawn page has text, so far more colours than a blank screen or a bare background.
  colours=0
  for attempt in $(seq 240); do
    import -window root "$WORK/shot.png"
    colours=$(convert "$WORK/shot.png" -format %k info:)
    [ "$colours" -gt 32 ] && break
    sleep 0.5
  done
  cp "$WORK/shot.png" "$SHOT" 2>/dev/null || true
  if grep -Eq "gtk|gdk|webkit|javascriptcore|soup" "/proc/$pid/maps"; then
    fail "the core maps desktop libraries"
  fi
  if tr "\0" " " <"/proc/$window/cmdline" | grep -q "token"; then
    fail "the token is on the window program'"'"'s command line"
  fi
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$colours" -gt 32 ] || fail "the window stayed blank ($colours colours); see $SHOT"
  [ "$status" -eq 0 ] || fail "brisel ended with status $status after SIGTERM"
  gone "$window" || fail "the window outlived brisel"
  if grep -q "Control panel:" "$WORK/out"; then fail "the window mode printed the headless line"; fi

  # Killed outright, the core still takes its window with it.
  start
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  gone "$window" || fail "the window outlived a killed brisel"

  # The window ending (as when it is closed) ends the core, cleanly.
  start
  kill -TERM "$window"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "brisel ended with status $status after its window closed"

  echo "window drawn with $colours colours; screenshot: $SHOT"
'
