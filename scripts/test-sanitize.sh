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
# -O1 and line tables alone: what the sanitizers need for their checks and for stacks with file
# and line, at half the compile time of -O2 with full debug information.
cmake -S "$root" -B "$build" -DKELVORIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
cmake --build "$build" --parallel "$(nproc)"

# halt_on_error: the first report ends the process. detect_leaks: LeakSanitizer at every
# exit, with whole stacks (fast_unwind_on_malloc=0) so that the suppressions, which name
# functions of system libraries only, can tell a library's own allocation from ours.
asan="halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
lsan="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
ubsan="halt_on_error=1:print_stacktrace=1:exitcode=86"

# In a desktop and sound server of this run alone, stopped however the run ends. The
# desktop's own programs are not ours: only the tests get the sanitizers' options, and the
# end-to-end tests' bounds on the program's own timing twice their room.
exec env -u ASAN_OPTIONS -u LSAN_OPTIONS -u UBSAN_OPTIONS "$root/scripts/testenv.sh" run -- \
  env "ASAN_OPTIONS=$asan" "LSAN_OPTIONS=$lsan" "UBSAN_OPTIONS=$ubsan" KELVORIX_TEST_TIME_FACTOR=2 \
  "$root/scripts/run-ctest.sh" "$build" 1800 "$@"
