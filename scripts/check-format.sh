#!/usr/bin/env bash
# Checks that every C++ and Objective-C++ source under version control is laid
# out as its program's .clang-format says; lists the files that are not and
# exits non-zero. Fix them with: clang-format-14 -i <files>
#   scripts/check-format.sh        (CLANG_FORMAT picks another clang-format)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
clang_format="${CLANG_FORMAT:-clang-format-14}"
command -v "$clang_format" >/dev/null 2>&1 || clang_format=clang-format

bad=0
while IFS= read -r file; do
  if ! "$clang_format" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "not formatted: $file"
    bad=$((bad + 1))
  fi
done < <(git ls-files -- '*.cpp' '*.h' '*.mm')
if [ "$bad" -ne 0 ]; then
  echo "check-format: $bad file(s) differ from .clang-format ($("$clang_format" --version))" >&2
  exit 1
fi
echo "check-format: all files formatted"
