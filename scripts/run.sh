#!/usr/bin/env bash
# Sets up the machine, builds tarnwell and runs it on its defaults
# (127.0.0.1:9001, the Silero VAD model in models/, end-of-turn stub).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target tarnwell
exec build/tarnwell/tarnwell
