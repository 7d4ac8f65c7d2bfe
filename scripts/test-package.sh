#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB), checks it with lintian, unpacks it into a
# temporary root (dpkg-deb -x) and runs the installed-tree tests (tests/e2e/test_installed.py)
# against the unpacked program: the real binary from the package's /usr/bin, on a private
# desktop and sound server with its null sink. Exits non-zero when any step fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVORIX_BUILD_DIR:-$root/build}

say() { echo "test-package: $*" >&2; }

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build"
cmake --build "$build" --parallel "$(nproc)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvorix-package.XXXXXX")
export KELVORIX_TESTENV_DIR=$scratch/testenv
cleanup() {
  "$root/scripts/testenv.sh" stop || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "building the package"
(cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) || {
  tail -n 30 "$scratch/cpack.log"
  say "cpack failed"
  exit 1
}
debs=("$scratch"/package/*.deb)
deb=${debs[0]}
say "made $(basename "$deb")"
dpkg-deb --info "$deb"

say "lintian"
# Every tag is shown; only errors fail. (Run as root, lintian says it would rather not be.)
set +e
lintian --display-info --pedantic --fail-on error "$deb" >"$scratch/lintian.log" 2>&1
lintian_status=$?
set -e
grep -v 'running with root privileges' "$scratch/lintian.log" || true
if ((lintian_status != 0)); then
  say "lintian found errors (exit $lintian_status)"
  exit 1
fi

for field in Depends Recommends Description; do
  [[ -n $(dpkg-deb --field "$deb" "$field") ]] || { say "the package has no $field"; exit 1; }
done
dpkg-deb --field "$deb" Depends | grep -q libfluidsynth || { say "Depends lacks FluidSynth"; exit 1; }

say "unpacking into $scratch/root"
dpkg-deb -x "$deb" "$scratch/root"

if ! "$root/scripts/testenv.sh" start; then
  say "the test desktop or sound server did not start"
  exit 1
fi
eval "$("$root/scripts/testenv.sh" env)"

say "the installed-tree tests on the unpacked program"
cd "$root/tests/e2e"
KELVORIX_INSTALLED_ROOT=$scratch/root/usr \
  KELVORIX_BINARY=$scratch/root/usr/bin/kelvorix \
  MKMIDI=$build/tests/fixtures/mkmidi \
  PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -p no:cacheprovider -q -rs test_installed.py
