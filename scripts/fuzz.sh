#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz and runs each for a bounded time over its
# committed seed corpus: the prompt templates for the first argument's seconds (default 60), the
# parsers of requests, request bodies, provider streams and the configuration file for the
# second's (default 30 each). New inputs go to a scratch folder, so the
# committed corpus stays small; a crashing input is kept in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
parser_seconds=${2:-30}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
build/fuzz/prompts_fuzz -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/ "$scratch" fuzz/corpus/templates
for target in http_request json_bind sse_chunks config; do
  mkdir -p "$scratch/$target"
  build/fuzz/${target}_fuzz -max_total_time="$parser_seconds" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/ "$scratch/$target" \
    fuzz/corpus/$target
done
