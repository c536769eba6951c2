#!/usr/bin/env bash
# Runs CTest in a private session: its own HOME, D-Bus session bus, unlocked keyring and
# virtual display, so tests touch nothing of the user's.
set -euo pipefail
build=$(realpath "${1:?build folder}")
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec dbus-run-session -- bash -c '
  printf %s brisel-test | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
  cd "$0" && ctest --output-on-failure --timeout 600 -j2
' "$build"
