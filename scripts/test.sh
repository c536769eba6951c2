#!/usr/bin/env bash
# Builds everything with AddressSanitizer + UndefinedBehaviorSanitizer, runs every test, builds
# and checks the Debian package, then the bounded fuzz runs. Fails when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
scripts/build.sh test
status=0
scripts/run-tests.sh build/test || status=1
deb=$(scripts/package.sh) && tests/package/check_package.sh "$deb" || status=1
scripts/fuzz.sh || status=1
exit "$status"
