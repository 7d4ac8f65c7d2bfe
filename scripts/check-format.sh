#!/usr/bin/env bash
# Checks that every C and C++ source of the project keeps the layout that .clang-format
# describes; prints the files that do not and exits 1 when there is one.
# `clang-format -i FILE` puts a file in order.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
unformatted=()
for file in "${sources[@]}"; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if ((${#unformatted[@]})); then
  printf 'check-format: not in the layout of .clang-format: %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: ${#sources[@]} sources in the layout of .clang-format"
