#!/usr/bin/env bash
# Builds the whole program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs every test on that build: the unit tests, and the end-to-end tests
# on the sanitized binary (tests/e2e/CMakeLists.txt hands it over as KELVORIX_BINARY), in a
# desktop and sound server of this run alone. Any report of either sanitizer fails the run:
# the reporting process ends with exit code 86, never a code the program itself gives.
# Arguments go to ctest (for instance -L unit). Exits with ctest's exit code.
#
# Settings: KELVORIX_SANITIZE_BUILD_DIR (default build-asan under the project).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVORIX_SANITIZE_BUILD_DIR:-$root/build-asan}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DKELVORIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"

# halt_on_error: the first report ends the process. detect_leaks: LeakSanitizer at every
# exit, with whole stacks (fast_unwind_on_malloc=0) so that the suppressions, which name
# functions of system libraries only, can tell a library's own allocation from ours.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"

export KELVORIX_TESTENV_DIR
KELVORIX_TESTENV_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kelvorix-sanitize.XXXXXX")
cleanup() {
  "$root/scripts/testenv.sh" stop || true
  rm -rf "$KELVORIX_TESTENV_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The desktop's own programs are not ours: they run without the sanitizers' options.
if ! env -u ASAN_OPTIONS -u LSAN_OPTIONS -u UBSAN_OPTIONS "$root/scripts/testenv.sh" start; then
  echo "test-sanitize: the test desktop or sound server did not start" >&2
  exit 1
fi
eval "$("$root/scripts/testenv.sh" env)"

set +e
ctest --test-dir "$build" --output-on-failure --timeout 1800 "$@"
status=$?
set -e
exit "$status"
