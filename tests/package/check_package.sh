#!/usr/bin/env bash
# The Debian package: lintian finds no error, it holds what it should and depends on the
# libraries its programs link, and its program, unpacked into a scratch folder (nothing is
# installed), starts on a configuration folder of its own and answers.
#   check_package.sh <brisel_*.deb>
set -euo pipefail
deb=$(realpath "${1:?path of the .deb}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

fail() { echo "$*" >&2; cat "$work/err" >&2 2>/dev/null || true; exit 1; }

lintian --fail-on error --display-info "$deb" || fail "lintian found errors"

[[ "$(basename "$deb")" =~ ^brisel_[0-9][^_]*_$(dpkg --print-architecture)\.deb$ ]] ||
  fail "unexpected package name: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libc6* && "$depends" == *libsecret-1-0* ]] || fail "Depends lacks libraries: $depends"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/brisel ./usr/bin/brisel-window ./usr/share/applications/app.brisel.Brisel.desktop \
    ./usr/share/metainfo/app.brisel.Brisel.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/brisel.svg ./lib/systemd/system/brisel.service \
    ./usr/share/man/man1/brisel.1.gz ./usr/share/doc/brisel/copyright; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done

dpkg-deb -x "$deb" "$work/root"
grep -qx 'ExecStart=/usr/bin/brisel --serve --config-dir /var/lib/brisel' \
  "$work/root/lib/systemd/system/brisel.service" || fail "the unit does not run the service mode"

# A configuration with an enabled provider (never called) and a free port for the API.
api_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/config"
cat >"$work/config/config.json" <<JSON
{"providers":[{"id":"p","name":"P","type":"openai","api_key":"sk-test","base_url":"http://127.0.0.1:9/v1","model":"m","ocr_model":"","enabled":true,"default":true,"thinking_mode":"disabled"}],"server_port":$api_port}
JSON

coproc BRISEL { exec "$work/root/usr/bin/brisel" --serve --config-dir "$work/config" 2>"$work/err"; }
pid=$BRISEL_PID
read -r -t 60 line <&"${BRISEL[0]}" || fail "no control panel line"
[[ "$line" =~ ^Control\ panel:\ http://127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{64})$ ]] ||
  fail "unexpected line: $line"
port=${BASH_REMATCH[1]}
token=${BASH_REMATCH[2]}
answer=$(curl -sS --noproxy '*' -X POST -H "X-Brisel-Token: $token" \
  -d '{"method":"GetPort","args":[]}' "http://127.0.0.1:$port/bridge/call")
[ "$answer" = "{\"result\":$api_port}" ] || fail "GetPort answered: $answer"
health=$(curl -sS --noproxy '*' -o /dev/null -w '%{http_code}' "http://127.0.0.1:$api_port/health")
[ "$health" = 200 ] || fail "/health answered $health"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the packaged brisel ended with status $status"
echo "package: $(basename "$deb") passes lintian, runs --serve from a scratch folder"
