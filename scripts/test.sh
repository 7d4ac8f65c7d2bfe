#!/usr/bin/env bash
# Sets everything up and runs all the tests: the Debian packages, the build, a private
# desktop and sound server, then ctest. Arguments go to ctest (for instance -L unit).
# Exits with ctest's exit code.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVORIX_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build"
cmake --build "$build" --parallel "$(nproc)"

# A desktop and sound server of this run alone, stopped however the run ends.
export KELVORIX_TESTENV_DIR
KELVORIX_TESTENV_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kelvorix-test.XXXXXX")
cleanup() {
  "$root/scripts/testenv.sh" stop || true
  rm -rf "$KELVORIX_TESTENV_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! "$root/scripts/testenv.sh" start; then
  echo "test: the test desktop or sound server did not start" >&2
  exit 1
fi
eval "$("$root/scripts/testenv.sh" env)"

set +e
ctest --test-dir "$build" --output-on-failure --timeout 900 "$@"
status=$?
set -e
exit "$status"
