#!/usr/bin/env bash
# Compile check of the helper's macOS backend on Linux: clang parses
# SystemPlatformMac.mm (Objective-C++ with ARC) and Sha256CommonCrypto.cpp for
# a macOS target at the project's minimum version, with the project's warning
# flags, against the declarations in velmora-ax-helper/macos-check/sdk (the
# Apple interfaces the backend uses, written from Apple's documentation).
#
#   scripts/check-macos-backend.sh              the check; non-zero on failure
#   scripts/check-macos-backend.sh --self-test  the check, then proof that it
#                                               refuses the wrong snippets in
#                                               macos-check/refused
#
# CLANGXX selects the compiler (default clang++-14, else clang++).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
helper="$root/velmora-ax-helper"
check="$helper/macos-check"

# shellcheck source=scripts/clang-check-common.sh
. "$root/scripts/clang-check-common.sh"
check_args "$0" "$@"
choose_clangxx check-macos-backend

# The minimum macOS version, as the build sets it.
min_macos="$(sed -n 's/^set(CMAKE_OSX_DEPLOYMENT_TARGET "\([0-9.]*\)".*/\1/p' "$root/CMakeLists.txt")"
[ -n "$min_macos" ] || { echo "check-macos-backend: no CMAKE_OSX_DEPLOYMENT_TARGET in CMakeLists.txt" >&2; exit 1; }

# The C library headers are this machine's, so the target's architecture is
# this machine's too (the shipped build is arm64; on an x86-64 machine the
# check parses for x86_64, which differs only in what BOOL is).
multiarch="$("$cxx" -print-multiarch)"
case "$multiarch" in
  x86_64-linux-gnu) arch=x86_64 ;;
  aarch64-linux-gnu) arch=arm64 ;;
  *) echo "check-macos-backend: unsupported host $multiarch" >&2; exit 1 ;;
esac

# The C++ library: libc++ (as on macOS) when installed, else GCC's.
cxx_dir="$(dirname "$(readlink -f "$(command -v "$cxx")")")"
if [ -f "$cxx_dir/../include/c++/v1/string" ]; then
  stdlib=(-isystem "$cxx_dir/../include/c++/v1")
else
  gcc_version=""
  for dir in /usr/include/c++/*/; do
    version="$(basename "$dir")"
    if [[ "$version" =~ ^[0-9]+$ ]] && ((version > ${gcc_version:-0})); then gcc_version="$version"; fi
  done
  [ -n "$gcc_version" ] || { echo "check-macos-backend: no C++ library headers found" >&2; exit 1; }
  stdlib=(-isystem "/usr/include/c++/$gcc_version" -isystem "/usr/include/$multiarch/c++/$gcc_version")
fi

common=(
  -fsyntax-only -std=c++20 -Wall -Wextra -Werror -Wunguarded-availability
  -nostdinc++ "${stdlib[@]}"
  # Linux's C library under an Apple target: clang predefines __nonnull and
  # __nullable there as nullability keywords, which the C library uses as
  # macro names; and nothing defines _GNU_SOURCE, without which the C library
  # hides the POSIX functions the C++ library declares.
  -U__nonnull -U__nullable -D_GNU_SOURCE -isystem "/usr/include/$multiarch"
  # The stand-in Apple interfaces, as system frameworks and headers.
  -iframework "$check/sdk/Frameworks" -isystem "$check/sdk/include"
  -I "$helper/src"
)
objcxx=(-x objective-c++ -fobjc-arc)
target=(-target "$arch-apple-macos$min_macos")

failures=0
run_check() {
  local label="$1"; shift
  if "$cxx" "${common[@]}" "$@"; then
    echo "ok: $label"
  else
    echo "FAILED: $label" >&2
    failures=$((failures + 1))
  fi
}

echo "check-macos-backend: $cxx, target $arch-apple-macos$min_macos"
run_check "SystemPlatformMac.mm (Objective-C++, ARC)" \
  "${target[@]}" "${objcxx[@]}" "$helper/src/SystemPlatformMac.mm"
run_check "Sha256CommonCrypto.cpp (C++)" "${target[@]}" -x c++ "$helper/src/Sha256CommonCrypto.cpp"
run_check "Sha256CommonCrypto.cpp (Objective-C++, ARC)" "${target[@]}" "${objcxx[@]}" "$helper/src/Sha256CommonCrypto.cpp"

if ((self_test)); then
  # Each snippet must be refused, and for exactly the errors its
  # expected-error comments name (clang's -verify).
  for snippet in "$check"/refused/*.mm; do
    name="refused/$(basename "$snippet")"
    if "$cxx" "${common[@]}" "${target[@]}" "${objcxx[@]}" "$snippet" >/dev/null 2>&1; then
      echo "FAILED: $name was accepted" >&2
      failures=$((failures + 1))
    elif ! "$cxx" "${common[@]}" "${target[@]}" "${objcxx[@]}" -Xclang -verify \
        -Xclang -verify-ignore-unexpected=note "$snippet"; then
      echo "FAILED: $name was refused, but not (only) for the expected errors" >&2
      failures=$((failures + 1))
    else
      echo "ok: $name refused"
    fi
  done
  # The backend itself at a macOS 15 minimum: the screen capture is
  # unavailable there.
  log="$(mktemp)"
  if "$cxx" "${common[@]}" -target "$arch-apple-macos15.0" "${objcxx[@]}" \
      "$helper/src/SystemPlatformMac.mm" >"$log" 2>&1; then
    echo "FAILED: SystemPlatformMac.mm was accepted at a macOS 15.0 minimum" >&2
    failures=$((failures + 1))
  elif ! grep -q "'CGWindowListCreateImage' is unavailable: obsoleted in macOS 15.0" "$log"; then
    cat "$log" >&2
    echo "FAILED: SystemPlatformMac.mm at a macOS 15.0 minimum was refused for another reason" >&2
    failures=$((failures + 1))
  else
    echo "ok: SystemPlatformMac.mm refused at a macOS 15.0 minimum"
  fi
  rm -f "$log"
fi

if ((failures)); then
  echo "check-macos-backend: $failures failed" >&2
  exit 1
fi
echo "check-macos-backend: all passed"
