#!/usr/bin/env bash
# Installs both programs from a build folder (default build/, already built)
# into a temporary prefix, moves the prefix elsewhere to show that nothing
# points back at the build tree, then starts the installed tarnwell and
# checks that GET /health answers {"status":"ok",...}.
#   scripts/check-install.sh [build-folder]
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

cmake --build "$build" --target tarnwell velmora-ax-helper
cmake --install "$build" --prefix "$tmp/staged" >/dev/null
mv "$tmp/staged" "$tmp/moved"
prefix="$tmp/moved"
for f in bin/tarnwell bin/velmora-ax-helper; do
  [ -x "$prefix/$f" ] || { echo "check-install: $f missing" >&2; exit 1; }
done
ls -l "$prefix/lib"
if [ "$(uname)" = Linux ]; then
  # The loader must take the library from the prefix.
  resolved=$(ldd "$prefix/bin/tarnwell" | awk '/libonnxruntime/ {print $3}')
  if [ -z "$resolved" ] || [ "$(cd "$(dirname "$resolved")" && pwd -P)" != "$(cd "$prefix/lib" && pwd -P)" ]; then
    echo "check-install: libonnxruntime resolves to '$resolved', not the prefix's lib/" >&2
    exit 1
  fi
fi

# A port that was free a moment ago.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
log="$tmp/tarnwell.log"
(cd "$tmp" && exec env TARNWELL_PORT="$port" VAD_MODEL_PATH="$root/models/silero_vad.onnx" \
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
echo "check-install: ok"
