#!/usr/bin/env bash
# Configures and builds one flavour: "release" (optimised, the program) or "test" (sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:?release or test}
case "$flavour" in
  release) dir=build/release; args=(-DCMAKE_BUILD_TYPE=Release -DBRISEL_TESTS=OFF) ;;
  test)    dir=build/test;    args=(-DCMAKE_BUILD_TYPE=Debug -DBRISEL_SANITIZE=ON -DBRISEL_TESTS=ON) ;;
  bench)   dir=build/bench;   args=(-DCMAKE_BUILD_TYPE=Release -DBRISEL_TESTS=ON -DBRISEL_BENCH=ON) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir"
