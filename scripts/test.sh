#!/usr/bin/env bash
# Sets everything up and runs all the tests: the Debian packages, the build, a private
# desktop and sound server, then ctest (scripts/run-ctest.sh: the unit tests side by side,
# then the end-to-end tests one at a time). Arguments go to ctest instead (for instance
# -L unit). Exits with ctest's exit code.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVORIX_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build"
cmake --build "$build" --parallel "$(nproc)"

# In a desktop and sound server of this run alone, stopped however the run ends.
exec "$root/scripts/testenv.sh" run -- "$root/scripts/run-ctest.sh" "$build" 900 "$@"
