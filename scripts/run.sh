#!/usr/bin/env bash
# Builds the optimised program and starts it (pass --headless to run without a window).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
exec build/release/brisel "$@"
