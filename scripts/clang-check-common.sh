# Shared by the checks that compile for a Mac with clang on Linux
# (check-macos-backend.sh, check-macos-parse.sh); sourced, not run.
#   check_args NAME "$@"   sets self_test (0 or 1) from the one optional
#                          argument --self-test
#   choose_clangxx NAME    sets cxx: CLANGXX, else clang++-14, else clang++

check_args() { # name args...
  local name="$1"
  shift
  self_test=0
  case "${1:-}" in
    "") ;;
    --self-test) self_test=1 ;;
    *) echo "usage: $name [--self-test]" >&2; exit 2 ;;
  esac
}

choose_clangxx() { # name
  cxx="${CLANGXX:-}"
  if [ -z "$cxx" ]; then
    if command -v clang++-14 >/dev/null 2>&1; then cxx=clang++-14; else cxx=clang++; fi
  fi
  command -v "$cxx" >/dev/null 2>&1 || { echo "$1: $cxx not found" >&2; exit 1; }
}
