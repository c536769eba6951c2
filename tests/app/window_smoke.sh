#!/usr/bin/env bash
# Window smoke test: starts brisel on a virtual display, takes a screenshot once the page has
# been drawn, and ends the program with SIGTERM, which must end it cleanly.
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
  "$BRISEL" >"$WORK/out" 2>"$WORK/err" &
  pid=$!
  # Drawing cannot be awaited from outside: look every half second, for at most two minutes.
  # A drawn page has text, so far more colours than a blank screen or a bare background.
  colours=0
  for attempt in $(seq 240); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "brisel ended before drawing anything" >&2
      cat "$WORK/err" >&2
      exit 1
    fi
    if xwininfo -root -tree | grep -q "\"Brisel\""; then
      import -window root "$WORK/shot.png"
      colours=$(convert "$WORK/shot.png" -format %k info:)
      [ "$colours" -gt 32 ] && break
    fi
    sleep 0.5
  done
  cp "$WORK/shot.png" "$SHOT" 2>/dev/null || true
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  if [ "$colours" -le 32 ]; then
    echo "the window stayed blank ($colours colours); see $SHOT" >&2
    cat "$WORK/err" >&2
    exit 1
  fi
  if [ "$status" -ne 0 ]; then
    echo "brisel ended with status $status after SIGTERM" >&2
    cat "$WORK/err" >&2
    exit 1
  fi
  if grep -q "Control panel:" "$WORK/out"; then
    echo "the window mode printed the headless line" >&2
    exit 1
  fi
  echo "window drawn with $colours colours; screenshot: $SHOT"
'
