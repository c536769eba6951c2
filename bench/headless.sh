# shellcheck shell=bash
# The release program started headless with its configuration in a folder of its own, and its
# control bridge (sourced after common.sh, with $root and $scratch set). Sets brisel_pid and
# defines bridge(). The program is built first (scripts/build.sh release, into build/release).
program="$root/build/release/brisel"

needs curl python3
"$root/scripts/build.sh" release >"$scratch/build.log" || { cat "$scratch/build.log" >&2; exit 1; }

mkdir -p "$scratch/appdata"
APPDATA="$scratch/appdata" "$program" --headless >"$scratch/brisel.out" 2>"$scratch/brisel.log" &
brisel_pid=$!
pids+=("$brisel_pid")
for _ in $(seq 300); do
  grep -q "^Control panel: " "$scratch/brisel.out" && break
  sleep 0.1
done
panel=$(sed -n 's/^Control panel: //p' "$scratch/brisel.out")
[ -n "$panel" ] || { echo "the program printed no panel address" >&2; cat "$scratch/brisel.log" >&2; exit 1; }
bridge_address=${panel%%/#*}
bridge_token=${panel##*#token=}

# bridge <method> [<JSON args>]: the call's reply; stops on an error reply.
bridge() {
  local reply
  reply=$(curl -sS -H "X-Brisel-Token: $bridge_token" -H "Content-Type: application/json" \
    --data-binary "{\"method\":\"$1\",\"args\":${2:-[]}}" "$bridge_address/bridge/call")
  case "$reply" in *'"error"'*) echo "$1: $reply" >&2; exit 1 ;; esac
  echo "$reply"
}

# use_provider <port> <retries>: one OpenAI-compatible provider at 127.0.0.1:<port>, the default.
use_provider() {
  bridge SaveProviders "[[{\"id\":\"fake\",\"name\":\"fake\",\"type\":\"openai\",\"api_key\":\"key\",
    \"base_url\":\"http://127.0.0.1:$1/v1\",\"model\":\"fault-model\",\"enabled\":true,
    \"default\":true,\"retries\":$2}]]" >/dev/null
}
