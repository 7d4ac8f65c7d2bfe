#!/usr/bin/env bash
# Checks that each folder of the program includes only what it may:
#   - the program's rooms stand in the order platform/ < common/ < guard/ < player/ < launcher/,
#     and a room includes only its own headers and those of lower rooms;
#   - program code (launcher/, guard/, player/, common/) never includes the seam, platform/backend.h,
#     nor a backend's folder (platform/linux/, platform/windows/): its entry point installs
#     the system's backend through platform/system_backend.h;
#   - the portable layer (platform/*) includes no backend's folder and no program room, and
#     the backends include no program room.
# Prints every include that breaks a rule and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Known exceptions, as "FILE:INCLUDED": each one is to go.
allowed=()

rank() {
  case $1 in
    platform) echo 0 ;;
    common) echo 1 ;;
    guard) echo 2 ;;
    player) echo 3 ;;
    launcher) echo 4 ;;
    *) echo -1 ;;
  esac
}

problems=0
complain() {
  echo "check-includes: $1 includes $2: $3" >&2
  problems=$((problems + 1))
}

while IFS= read -r file; do
  room=${file%%/*}
  while IFS= read -r included; do
    exception=0
    for entry in "${allowed[@]}"; do
      [[ $entry == "$file:$included" ]] && exception=1
    done
    ((exception)) && continue
    target=${included%%/*}
    case $file in
      launcher/* | guard/* | player/* | common/*)
        case $included in
          platform/backend.h) complain "$file" "$included" "program code never includes the seam" ;;
          platform/linux/* | platform/windows/*)
            complain "$file" "$included" "program code never includes a backend" ;;
        esac
        if (($(rank "$target") > $(rank "$room"))); then
          complain "$file" "$included" "$room/ is below $target/"
        fi
        ;;
      platform/linux/* | platform/windows/*)
        if (($(rank "$target") > 0)); then
          complain "$file" "$included" "a backend includes no program room"
        fi
        ;;
      platform/*)
        case $included in
          platform/linux/* | platform/windows/*)
            complain "$file" "$included" "the portable layer includes no backend" ;;
        esac
        if (($(rank "$target") > 0)); then
          complain "$file" "$included" "the portable layer includes no program room"
        fi
        ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'launcher/*' 'guard/*' 'player/*' 'common/*' 'platform/*' | grep -E '\.(h|cpp|c)$')

if ((problems)); then
  echo "check-includes: $problems include(s) break the rooms' rules" >&2
  exit 1
fi
echo "check-includes: every include keeps the rooms' rules"
