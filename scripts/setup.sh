#!/usr/bin/env bash
# Installs every Debian package that scripts/packages.txt lists.
# Idempotent: when all of them are installed already it only checks and returns.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list=${KELVORIX_PACKAGES:-$here/packages.txt}

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | grep -v '^$')
if ((${#wanted[@]} == 0)); then
  echo "setup: $list names no package" >&2
  exit 1
fi

# The wanted packages that dpkg does not know as installed.
missing_packages() {
  local installed
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null |
    awk '$2 == "installed" { print $1 }' || true)
  local p
  for p in "${wanted[@]}"; do
    grep -qxF -- "$p" <<<"$installed" || echo "$p"
  done
}

mapfile -t missing < <(missing_packages)
if ((${#missing[@]} == 0)); then
  echo "setup: all ${#wanted[@]} packages are installed"
  exit 0
fi

as_root=()
if ((EUID != 0)); then
  if ! command -v sudo >/dev/null; then
    echo "setup: not root and no sudo; install these as root: ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -q)

echo "setup: installing ${missing[*]}"
updated=0
for attempt in 1 2 3; do
  if "${apt[@]}" update; then
    updated=1
    break
  fi
  echo "setup: apt-get update failed (attempt $attempt)" >&2
  sleep $((attempt * 5))
done
((updated)) || { echo "setup: apt-get update kept failing" >&2; exit 1; }

"${apt[@]}" install -y --no-install-recommends "${missing[@]}"

mapfile -t still < <(missing_packages)
if ((${#still[@]} != 0)); then
  echo "setup: still missing after install: ${still[*]}" >&2
  exit 1
fi
echo "setup: done"
