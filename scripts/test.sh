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

# In a desktop and sound server of this run alone, stopped however the run ends.
exec "$root/scripts/testenv.sh" run -- ctest --test-dir "$build" --output-on-failure --timeout 900 "$@"
