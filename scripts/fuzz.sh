#!/usr/bin/env bash
# Builds a libFuzzer target and runs it for a bounded time.
#   scripts/fuzz.sh <target> <seconds>   one target (e.g. messages_fuzz)
#   scripts/fuzz.sh all <seconds>        every target, one after the other
#   scripts/fuzz.sh list                 the targets' names
# The whole tree is built instrumented with clang in one folder, build-fuzz/
# (FUZZ_BUILD_DIR overrides it). Each target keeps its growing corpus in
# build-fuzz/corpus/<target>/ (its seeds in the source tree are only read); a
# finding stops the run with a non-zero status and leaves its input in
# build-fuzz/findings/<target>/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
usage="usage: scripts/fuzz.sh <target>|all <seconds> | scripts/fuzz.sh list"
target="${1:?$usage}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSIDECARS_FUZZERS=ON -DSIDECARS_TESTS=OFF -DSIDECARS_BENCHMARKS=OFF >/dev/null
if [ "$target" = list ]; then
  cat "$build/fuzz-targets/all.txt"
  exit 0
fi
seconds="${2:?$usage}"
if [ "$target" = all ]; then
  targets=$(cat "$build/fuzz-targets/all.txt")
else
  targets="$target"
fi

for name in $targets; do
  conf="$build/fuzz-targets/$name.conf"
  if [ ! -f "$conf" ]; then
    echo "fuzz: no fuzz target '$name' (scripts/fuzz.sh list names them)" >&2
    exit 2
  fi
  cmake --build "$build" --target "$name"
  binary='' dict='' seeds='' max_len=''
  # shellcheck source=/dev/null
  . "$conf"  # binary, dict, seeds, max_len
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  echo "== $name for ${seconds}s"
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -dict="$dict" -print_final_stats=1 -artifact_prefix="$build/findings/$name/" \
    "$build/corpus/$name" "$seeds"
done
