#!/usr/bin/env bash
# Builds the control-message reader's fuzz target with clang in its own build
# directory and runs it for a bounded time.
#   tarnwell/fuzz/run_messages_fuzz.sh [seconds]   (default 60)
# The working corpus is kept in the build directory between runs; a finding
# makes the script exit non-zero and leaves crash-*/timeout-* files there.
set -euo pipefail
seconds="${1:-60}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${MESSAGES_FUZZ_BUILD_DIR:-$root/build-fuzz-messages}"

CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSIDECARS_FUZZERS=ON -DSIDECARS_TESTS=OFF -DSIDECARS_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target messages_fuzz

corpus="$build/messages_corpus"
mkdir -p "$corpus"
cd "$build"
"$build/tarnwell/messages_fuzz" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -dict="$here/messages.dict" -print_final_stats=1 \
  "$corpus" "$here/messages_seeds"
