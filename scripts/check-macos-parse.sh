#!/usr/bin/env bash
# Parse check of the whole tree for a Mac, on Linux: clang parses every C++
# compile unit of both programs, their tests, benchmarks and fuzz targets
# (-fsyntax-only) for an arm64 macOS target at the project's minimum version,
# with libc++ and each unit's own flags (from a compile database), over the
# Linux C library's arm64 headers with the stand-ins of scripts/macos-parse/
# in front: they hide what only Linux has and declare what only macOS has, so
# a unit that would not compile on a Mac fails here too.
#
#   scripts/check-macos-parse.sh              the check; non-zero on failure
#   scripts/check-macos-parse.sh --self-test  the check, then proof that it
#                                             refuses the defects of
#                                             scripts/macos-parse/defects,
#                                             each restored in a copy of the
#                                             tree
#
# The compile database comes from a configure-only CMake tree, build-macos-parse/
# (MACOS_PARSE_BUILD_DIR overrides it), reused on later runs. The units that
# the macOS build does not compile (the Linux SHA-256 and stand-in platform of
# the helper) are skipped; the helper's macOS-only units are parsed by
# scripts/check-macos-backend.sh. CLANGXX selects the compiler (default
# clang++-14, else clang++); JOBS the parallel parses (default: all processors).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
here="$root/scripts/macos-parse"

# shellcheck source=scripts/clang-check-common.sh
. "$root/scripts/clang-check-common.sh"
check_args "$0" "$@"
choose_clangxx check-macos-parse
jobs="${JOBS:-$(getconf _NPROCESSORS_ONLN)}"

min_macos="$(sed -n 's/^set(CMAKE_OSX_DEPLOYMENT_TARGET "\([0-9.]*\)".*/\1/p' "$root/CMakeLists.txt")"
[ -n "$min_macos" ] || { echo "check-macos-parse: no CMAKE_OSX_DEPLOYMENT_TARGET in CMakeLists.txt" >&2; exit 1; }
target="arm64-apple-macos$min_macos"

# The C library's headers for arm64 (Debian's cross package, on any host), so
# that the sizes the headers assume are the target's.
c_headers=/usr/aarch64-linux-gnu/include
if [ ! -f "$c_headers/stdio.h" ]; then
  if command -v apt-get >/dev/null 2>&1; then
    echo "check-macos-parse: installing libc6-dev-arm64-cross (the C library's arm64 headers)"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends libc6-dev-arm64-cross
  fi
  [ -f "$c_headers/stdio.h" ] || { echo "check-macos-parse: no arm64 C library headers in $c_headers" >&2; exit 1; }
fi
# libc++, the C++ library of macOS.
cxx_dir="$(dirname "$(readlink -f "$(command -v "$cxx")")")"
libcxx="$(cd "$cxx_dir/../include/c++/v1" 2>/dev/null && pwd)" || true
[ -n "$libcxx" ] && [ -f "$libcxx/string" ] || { echo "check-macos-parse: no libc++ headers next to $cxx" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# OpenSSL's configuration headers sit in the host's multiarch folder; they
# only say that long is 64 bits wide, as on every LP64 target.
mkdir -p "$work/openssl-config"
ln -s "/usr/include/$("$cxx" -print-multiarch)/openssl" "$work/openssl-config/openssl"

# Flags for every unit, in front of its own flags and after them. Linux's C
# library under an Apple target: clang predefines __nonnull and __nullable
# there as nullability keywords, which the C library uses as macro names; and
# nothing defines _GNU_SOURCE, without which the C library hides functions
# the C++ library declares (macOS declares all of its own by default). The
# headers: libc++, then the stand-ins, then the C library, then the other
# libraries' (Boost, ICU, ...).
printf '%s\n' -fsyntax-only "--target=$target" -stdlib=libc++ -nostdinc++ -nostdlibinc \
  -U__nonnull -U__nullable -D_GNU_SOURCE >"$work/front.rsp"
printf '%s\n' -isystem "$libcxx" -isystem "$here/include" -isystem "$c_headers" -isystem /usr/include \
  -isystem "$work/openssl-config" >"$work/back.rsp"

build="${MACOS_PARSE_BUILD_DIR:-$root/build-macos-parse}"
echo "check-macos-parse: compile database in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
  -DSIDECARS_GTEST_SOURCE_DIR=/usr/src/googletest -DSIDECARS_TESTS=ON -DSIDECARS_BENCHMARKS=ON \
  -DSIDECARS_FUZZERS=ON >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log" >&2
  echo "check-macos-parse: configuring $build failed" >&2
  exit 1
}

# Writes one response file per unit into $2 (each unit's own flags, the
# instrumentation and output flags left out), for the units under source
# root $1 whose path matches the regular expression $3. The database names
# files under $root; a different $1 takes its place in every flag.
write_units() {
  python3 - "$build/compile_commands.json" "$root" "$1" "$2" "${3:-}" <<'EOF'
import json, os, re, shlex, sys

database, root, source_root, out, only = sys.argv[1:6]
# Built only where the system is not Apple's (velmora-ax-helper/CMakeLists.txt).
not_on_macos = {"velmora-ax-helper/src/Sha256.cpp", "velmora-ax-helper/src/SystemPlatformStandIn.cpp"}
dropped_with_value = {"-o", "-c", "-MF", "-MT", "-MQ"}
dropped_prefixes = ("-fsanitize", "-fno-sanitize", "-fprofile", "-fcoverage", "-g", "-stdlib=", "-MD", "-MMD")
dropped = {"-fno-omit-frame-pointer"}
seen = set()
for entry in json.load(open(database)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if not path.startswith(root + "/"):
        continue  # third-party sources (GoogleTest)
    unit = path[len(root) + 1:]
    if unit in not_on_macos or unit in seen or (only and not re.search(only, unit)):
        continue
    seen.add(unit)
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept = []
    rest = iter(args[1:])
    for arg in rest:
        if arg in dropped_with_value:
            next(rest, None)
        elif arg in dropped or arg.startswith(dropped_prefixes):
            pass
        elif os.path.normpath(os.path.join(entry["directory"], arg)) == path:
            pass
        else:
            kept.append(arg.replace(root + "/", source_root + "/").replace('"' + root + '"', '"' + source_root + '"'))
    kept.append(os.path.join(source_root, unit))
    quote = lambda a: '"' + a.replace("\\", "\\\\").replace('"', '\\"') + '"'
    with open(os.path.join(out, unit.replace("/", "__") + ".rsp"), "w") as f:
        f.write("\n".join(quote(a) for a in kept) + "\n")
EOF
}

# Parses the units whose response files are in $1; each unit's diagnostics go
# to <response file>.log. Prints the failures' diagnostics; returns the
# number of failed units (capped at 255).
parse_units() {
  local dir="$1"
  find "$dir" -name '*.rsp' -print0 |
    xargs -0 -r -P "$jobs" -I{} sh -c '"$0" @"$1" @"$2" @"$3" >"$2.log" 2>&1 || : >"$2.failed"' \
      "$cxx" "$work/front.rsp" {} "$work/back.rsp"
  local failed=0 marker
  for marker in "$dir"/*.failed; do
    [ -e "$marker" ] || continue
    failed=$((failed + 1))
  done
  return $((failed > 255 ? 255 : failed))
}

unit_name() { basename "${1%.rsp*}" | sed 's#__#/#g'; }

mkdir -p "$work/tree"
write_units "$root" "$work/tree"
units="$(find "$work/tree" -name '*.rsp' | wc -l)"
[ "$units" -gt 0 ] || { echo "check-macos-parse: no compile units in $build/compile_commands.json" >&2; exit 1; }
echo "check-macos-parse: $cxx, target $target, $units units, $jobs at a time"
start=$SECONDS
failures=0
if ! parse_units "$work/tree"; then
  for marker in "$work/tree"/*.failed; do
    rsp="${marker%.failed}"
    cat "$rsp.log" >&2
    echo "FAILED: $(unit_name "$rsp")" >&2
    failures=$((failures + 1))
  done
fi
echo "check-macos-parse: $((units - failures)) of $units units parsed in $((SECONDS - start)) s"

if ((self_test)); then
  # A copy of the tree with each defect restored (its patch applied): the
  # unit the patch names must fail, for the reason it names.
  scratch="$work/scratch"
  mkdir -p "$scratch"
  (cd "$root" && git ls-files -z -co --exclude-standard | xargs -0 cp --parents -t "$scratch" --)
  ln -s "$(readlink -f "$root/third_party")" "$scratch/third_party"
  for patch in "$here"/defects/*.patch; do
    name="defects/$(basename "$patch")"
    unit="$(sed -n 's/^Unit: //p' "$patch" | head -n 1)"
    expect="$(sed -n 's/^Expect: //p' "$patch" | head -n 1)"
    if [ -z "$unit" ] || [ -z "$expect" ]; then
      echo "FAILED: $name names no Unit: or Expect: line" >&2
      failures=$((failures + 1))
      continue
    fi
    if ! patch -s -p1 -d "$scratch" <"$patch"; then
      echo "FAILED: $name no longer applies to the tree; restore the defect anew" >&2
      failures=$((failures + 1))
      continue
    fi
    dir="$work/defect-$(basename "$patch" .patch)"
    mkdir -p "$dir"
    write_units "$scratch" "$dir" "^${unit//./\\.}\$"
    rsp="$dir/${unit//\//__}.rsp"
    if [ ! -f "$rsp" ]; then
      echo "FAILED: $name names $unit, which is not a compile unit" >&2
      failures=$((failures + 1))
    elif parse_units "$dir"; then
      echo "FAILED: $name was accepted ($unit parsed)" >&2
      failures=$((failures + 1))
    elif ! grep -qF -- "$expect" "$rsp.log"; then
      cat "$rsp.log" >&2
      echo "FAILED: $name was refused, but not with \"$expect\"" >&2
      failures=$((failures + 1))
    else
      echo "ok: $name refused ($expect)"
    fi
    patch -s -R -p1 -d "$scratch" <"$patch"
  done
fi

if ((failures)); then
  echo "check-macos-parse: $failures failed" >&2
  exit 1
fi
echo "check-macos-parse: all passed"
