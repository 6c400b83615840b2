#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite.
#   scripts/test.sh             plain build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --libcxx    clang with libc++ in build-libcxx/, GoogleTest
#                               built from /usr/src/googletest (Linux; no
#                               benchmarks)
# JOBS sets the parallel build and test jobs (default: all processors).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh

build=build
flags=(-DSIDECARS_TESTS=ON)
case "${1:-}" in
  "") ;;
  --sanitize)
    build=build-asan
    flags+=(-DSIDECARS_SANITIZE=ON -DSIDECARS_BENCHMARKS=OFF)
    # Leak checking where LeakSanitizer exists (Linux); Apple's AddressSanitizer
    # runtime has none and aborts every process that asks for it, including
    # the test discovery at build time.
    asan_options=abort_on_error=1
    [ "$(uname)" = Darwin ] || asan_options="detect_leaks=1:$asan_options"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-$asan_options}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    ;;
  --libcxx)
    build=build-libcxx
    cxx=clang++-14
    command -v "$cxx" >/dev/null 2>&1 || cxx=clang++
    flags+=(-DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS=-stdlib=libc++
            -DSIDECARS_GTEST_SOURCE_DIR=/usr/src/googletest -DSIDECARS_BENCHMARKS=OFF)
    ;;
  *)
    echo "usage: scripts/test.sh [--sanitize|--libcxx]" >&2
    exit 2
    ;;
esac
jobs="${JOBS:-$(getconf _NPROCESSORS_ONLN)}"
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
