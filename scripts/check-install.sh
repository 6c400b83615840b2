#!/usr/bin/env bash
# Installs both programs from a build folder (default build/, already built)
# into a temporary prefix, moves the prefix elsewhere to show that nothing
# points back at the build tree or at the machine's own copies of the
# libraries, then starts the installed tarnwell and checks that GET /health
# answers {"status":"ok",...}.
#   scripts/check-install.sh [build-folder]
# Self-contained means: every library the programs load that is not the
# system's own comes from the prefix's lib/ (on Linux, as ldd resolves them;
# on macOS, as otool -L names them and dyld loads them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"

tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "check-install: $*" >&2
  exit 1
}

programs=(tarnwell velmora-ax-helper)
cmake --build "$build" --target "${programs[@]}"
cmake --install "$build" --prefix "$tmp/staged" >/dev/null
mv "$tmp/staged" "$tmp/moved"
prefix="$tmp/moved"
for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program missing"
done
ls -l "$prefix/lib"
lib_dir="$(cd "$prefix/lib" && pwd -P)"
bin_dir="$(cd "$prefix/bin" && pwd -P)"

# Whether a file lies directly in one of the prefix's folders (bin/ or lib/).
in_prefix() { # path
  local dir
  dir="$(cd "$(dirname "$1")" 2>/dev/null && pwd -P)" || return 1
  [ "$dir" = "$lib_dir" ] || [ "$dir" = "$bin_dir" ]
}

# The libraries every system of the kind provides, which are not copied (the
# same lists as cmake/InstallRuntimeLibraries.cmake): on Linux by the name a
# program asks for, on macOS by path.
linux_system='^(linux-vdso\.so|ld-linux|libc\.so|libm\.so|libmvec\.so|libpthread\.so|libdl\.so|librt\.so|libgcc_s\.so|libstdc\+\+\.so)'
darwin_system='^(/usr/lib/|/System/)'

# macOS: the libraries dyld reports loading (DYLD_PRINT_LIBRARIES, in a log)
# all come from the system or the prefix.
check_dyld_log() { # log label
  local count=0 path
  while IFS= read -r path; do
    [[ "$path" =~ $darwin_system ]] && continue
    in_prefix "$path" || fail "$2 loaded $path from outside the prefix"
    count=$((count + 1))
  done < <(sed -n 's/^dyld\[[0-9]*\]: \(.*\)$/\1/p' "$1")
  [ "$count" -gt 0 ] || fail "$2: no libraries reported by DYLD_PRINT_LIBRARIES"
  echo "check-install: $2 loaded $count files from the prefix, the rest from the system"
}

case "$(uname)" in
  Linux)
    for program in "${programs[@]}"; do
      count=0
      while read -r name path; do
        [[ "$name" =~ $linux_system ]] && continue
        [ "$path" != not ] || fail "bin/$program: $name not found"
        in_prefix "$path" || fail "bin/$program: $name resolves to $path, not the prefix's lib/"
        count=$((count + 1))
      done < <(ldd "$prefix/bin/$program" | awk '$2 == "=>" {print $1, $3}')
      echo "check-install: bin/$program takes $count libraries from lib/, the rest from the system"
    done
    ;;
  Darwin)
    # Every file names the libraries outside the system relative to its run
    # path, and they are in lib/.
    for file in "$prefix"/bin/* "$prefix"/lib/*.dylib; do
      [ -L "$file" ] && continue
      while IFS= read -r ref; do
        [[ "$ref" =~ $darwin_system ]] && continue
        case "$ref" in
          @rpath/* | @loader_path/*) [ -f "$prefix/lib/${ref##*/}" ] || fail "$file needs $ref, not in lib/" ;;
          *) fail "$file loads $ref by a path outside the prefix" ;;
        esac
      done < <(otool -L "$file" | tail -n +2 | awk '{print $1}')
    done
    env DYLD_PRINT_LIBRARIES=1 "$prefix/bin/velmora-ax-helper" </dev/null >/dev/null 2>"$tmp/helper.log" || true
    check_dyld_log "$tmp/helper.log" bin/velmora-ax-helper
    ;;
esac

# A port that was free a moment ago.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
log="$tmp/tarnwell.log"
# On macOS dyld also lists every library it loads into the log. (Given to
# env(1) as an argument: a DYLD_* variable in the environment of a program of
# the system, such as env itself, would be dropped.)
dyld=()
if [ "$(uname)" = Darwin ]; then dyld=(DYLD_PRINT_LIBRARIES=1); fi
(cd "$tmp" && exec env TARNWELL_PORT="$port" VAD_MODEL_PATH="$root/models/silero_vad.onnx" ${dyld[@]+"${dyld[@]}"} \
  "$prefix/bin/tarnwell" >"$log" 2>&1) &
pid=$!

health=""
for _ in $(seq 1 100); do
  if health=$(curl -fsS --max-time 2 "http://127.0.0.1:$port/health" 2>/dev/null); then
    break
  fi
  kill -0 "$pid" 2>/dev/null || { echo "check-install: tarnwell ended:" >&2; cat "$log" >&2; exit 1; }
  sleep 0.1
done
echo "GET /health: $health"
case "$health" in
  '{"status":"ok",'*) ;;
  *) echo "check-install: unexpected /health answer; log:" >&2; cat "$log" >&2; exit 1 ;;
esac
# The VAD model ran through the installed ONNX Runtime library, not the stub.
grep -q 'Silero VAD loaded' "$log" || { echo "check-install: the VAD model did not load" >&2; cat "$log" >&2; exit 1; }
if [ "$(uname)" = Darwin ]; then check_dyld_log "$log" bin/tarnwell; fi
echo "check-install: ok"
