#!/usr/bin/env bash
# Runs shellcheck over every shell script of scripts/, bench/ and .ci/ and fails on any
# warning or error (its notes of style and information do not fail).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -t scripts < <(
  for file in scripts/* bench/* .ci/*; do
    [[ -f $file ]] && head -n 1 "$file" | grep -qE '^#!.*\b(ba)?sh\b' && echo "$file"
  done
)
shellcheck --severity=warning "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts, no warnings"
