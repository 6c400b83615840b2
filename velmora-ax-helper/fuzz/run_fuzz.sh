#!/usr/bin/env bash
# Builds the request-line fuzz target with clang in its own build directory
# and runs it for the given number of seconds.
#   velmora-ax-helper/fuzz/run_fuzz.sh 60
# The build directory defaults to <repo>/build-ax-fuzz (override with
# VELMORA_AX_FUZZ_BUILD_DIR); new corpus entries stay there, the seeds in
# fuzz/corpus are only read.
set -euo pipefail
seconds="${1:?usage: run_fuzz.sh SECONDS}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${VELMORA_AX_FUZZ_BUILD_DIR:-$root/build-ax-fuzz}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSIDECARS_FUZZERS=ON -DSIDECARS_TESTS=OFF -DSIDECARS_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target velmora_ax_fuzz_request_line

corpus="$build/velmora-ax-fuzz-corpus"
mkdir -p "$corpus"
exec "$build/velmora-ax-helper/velmora_ax_fuzz_request_line" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict="$here/request_line.dict" -print_final_stats=1 \
  "$corpus" "$here/corpus"
