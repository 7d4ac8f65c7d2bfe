#!/usr/bin/env bash
# Runs the tests of a build folder: with arguments after it, ctest with those; without, the
# tests that are not end-to-end ones as many at a time as there are cores, then the
# end-to-end tests, which share one desktop and sound server, one at a time, so that nothing
# else runs beside them. Both runs go on whatever the other gave.
#
#   scripts/run-ctest.sh BUILD_DIR TIMEOUT_SECONDS [CTEST_ARGUMENT...]
#
# Exits with 0 when every test passed, else with ctest's exit code.
set -uo pipefail

build=$1
timeout=$2
shift 2
if (($#)); then
  exec ctest --test-dir "$build" --output-on-failure --timeout "$timeout" "$@"
fi
ctest --test-dir "$build" --output-on-failure --timeout "$timeout" -LE e2e --parallel "$(nproc)"
first=$?
ctest --test-dir "$build" --output-on-failure --timeout "$timeout" -L e2e
second=$?
((first == 0)) && exit "$second"
exit "$first"
