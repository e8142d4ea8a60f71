#!/usr/bin/env bash
# Fails when a C++ file of src/, bench/ or fuzz/ differs from the layout of .clang-format and
# names the files. `scripts/check_format.sh --fix` rewrites them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format fehlt: scripts/install_deps.sh --test installiert es." >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- 'src/*.cc' 'src/*.h' 'bench/*.cc' 'bench/*.h' 'fuzz/*.cc' 'fuzz/*.h')
if [[ "${1:-}" == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}" 2>/tmp/brisel-format.$$; then
  grep -o '^[^:]*:[0-9]*:[0-9]*: error' /tmp/brisel-format.$$ | cut -d: -f1 | sort | uniq -c |
    awk '{ printf "  %s (%d Stellen)\n", $2, $1 }' >&2
  rm -f /tmp/brisel-format.$$
  echo "Diese Dateien weichen vom Layout ab; scripts/check_format.sh --fix richtet sie aus." >&2
  exit 1
fi
rm -f /tmp/brisel-format.$$
