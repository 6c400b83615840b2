#!/usr/bin/env bash
# Checks that tarnwell's sources keep their folder order: every file sits in a
# folder of tarnwell/src, names its includes of src/ by folder
# ("messages/reader.h"), and includes only its own folder and the folders
# before it. The order is TARNWELL_LAYERS of tarnwell/CMakeLists.txt, the list
# the libraries are built from; inside a folder nothing is enforced.
#   scripts/check-layout.sh              the check of this tree
#   scripts/check-layout.sh --self-test  the check, then proof that it refuses
#                                        a copy of the tree with one upward
#                                        include and one without its folder
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

self_test=0
case "${1:-}" in
  "") ;;
  --self-test) self_test=1 ;;
  *) echo "usage: $0 [--self-test]" >&2; exit 2 ;;
esac

# check TREE: the check of TREE/tarnwell; prints each fault, fails on any.
check() {
  local tree="$1"
  local layers
  layers="$(sed -n 's/^set(TARNWELL_LAYERS \(.*\))$/\1/p' "$tree/tarnwell/CMakeLists.txt")"
  if [ -z "$layers" ]; then
    echo "check-layout: no set(TARNWELL_LAYERS ...) line in $tree/tarnwell/CMakeLists.txt" >&2
    return 1
  fi
  # The sources, read by awk in one pass: a rank per folder, then each
  # include line of each file against its own folder's rank.
  (cd "$tree/tarnwell/src" && find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort) |
    (cd "$tree/tarnwell/src" && xargs awk -v layers="$layers" '
      BEGIN {
        n = split(layers, order, " ")
        for (i = 1; i <= n; i++) rank[order[i]] = i
        bad = 0
      }
      FNR == 1 {
        folder = FILENAME
        if (sub(/\/.*/, "", folder) == 0 || !(folder in rank)) {
          print "check-layout: tarnwell/src/" FILENAME " is in no folder of TARNWELL_LAYERS"
          bad++
          folder = ""
        }
      }
      folder != "" && /^[ \t]*#[ \t]*include[ \t]*"/ {
        path = $0
        sub(/^[^"]*"/, "", path)
        sub(/".*/, "", path)
        target = path
        if (sub(/\/.*/, "", target) == 0) {
          print "check-layout: tarnwell/src/" FILENAME ":" FNR ": \"" path "\" names no folder"
          bad++
        } else if (!(target in rank)) {
          print "check-layout: tarnwell/src/" FILENAME ":" FNR ": \"" path "\" is in no folder of TARNWELL_LAYERS"
          bad++
        } else if (rank[target] > rank[folder]) {
          print "check-layout: tarnwell/src/" FILENAME ":" FNR ": " folder "/ includes \"" path "\" of a later folder"
          bad++
        }
      }
      END { exit bad > 0 }')
}

check "$root"
echo "check-layout: every include of tarnwell/src keeps the folder order"
[ "$self_test" -eq 1 ] || exit 0

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# refused NAME FILE LINE: a copy of the tree with LINE added to FILE (under
# tarnwell/src) must fail the check.
refused() {
  local copy="$scratch/$1"
  mkdir -p "$copy/tarnwell"
  cp "$root/tarnwell/CMakeLists.txt" "$copy/tarnwell/"
  cp -R "$root/tarnwell/src" "$copy/tarnwell/src"
  printf '%s\n' "$3" >>"$copy/tarnwell/src/$2"
  if check "$copy" >/dev/null; then
    echo "check-layout: self-test: $1 was not refused" >&2
    exit 1
  fi
  echo "check-layout: self-test: $1 refused"
}
refused upward-include base/text.cpp '#include "session/session_map.h"'
refused include-without-folder messages/reader.cpp '#include "text.h"'
echo "check-layout: self-test passed"
