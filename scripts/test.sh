#!/usr/bin/env bash
# Builds everything with AddressSanitizer + UndefinedBehaviorSanitizer, runs every test, then
# the bounded fuzz runs. Fails when either fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
scripts/build.sh test
status=0
scripts/run-tests.sh build/test || status=1
scripts/fuzz.sh || status=1
exit "$status"
