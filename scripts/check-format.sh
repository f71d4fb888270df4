#!/usr/bin/env bash
# Checks that every C++ source git tracks is formatted as .clang-format says; lists the files
# that are not and exits 1. `clang-format -i FILE` formats one. The files are checked in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format.sh: clang-format is needed" >&2; exit 2; }
unformatted=$(git ls-files -z '*.cpp' '*.h' |
  xargs -0 -r -n 16 -P "$(bash scripts/jobs.sh)" sh -c '
    for file; do clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || echo "  $file"; done
  ' sh | sort)
if [ -n "$unformatted" ]; then
  echo "not formatted as .clang-format says (clang-format -i formats them):" >&2
  echo "$unformatted" >&2
  exit 1
fi
echo "sources match .clang-format"
