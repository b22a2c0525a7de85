#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format makes of it
# (style in .clang-format); lists the files and the first lines that differ.
set -uo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format: clang-format is not installed"; exit 1; }
bad=0
while IFS= read -r f; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "format: $f differs from clang-format"
    clang-format "$f" | diff "$f" - | head -6 | sed 's/^/  | /'
    bad=$((bad + 1))
  fi
done < <(git ls-files '*.cpp' '*.h')
[ "$bad" -eq 0 ] && { echo "format: every C++ source follows .clang-format"; exit 0; }
echo "format: $bad file(s) differ; run: git ls-files '*.cpp' '*.h' | xargs clang-format -i"
exit 1
