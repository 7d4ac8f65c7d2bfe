#!/usr/bin/env bash
# The Windows program's figures under Wine (bench/windows_bench.py): builds it with
# scripts/build-windows.sh (FluidSynth from its cache), and runs the benchmark on a private
# desktop and sound server (scripts/testenv.sh, from display :85) with a Wine prefix of its own.
#
#   bench/windows.sh [ROUNDS]      5 rounds unless told
#
# MKMIDI names the fixture builder of a Linux build (else build/tests/fixtures/mkmidi, else one
# is built in the Windows build folder); KELVORIX_BENCH_SOUNDFONT the SoundFont.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVORIX_WINDOWS_BUILD_DIR:-$root/build-windows}
rounds=${1:-5}
wineserver=/usr/lib/wine/wineserver

say() { echo "bench-windows: $*" >&2; }

mkmidi=${MKMIDI:-}
if [[ -z $mkmidi && -x $root/build/tests/fixtures/mkmidi ]]; then mkmidi=$root/build/tests/fixtures/mkmidi; fi
if [[ -z $mkmidi ]]; then
  cmake -S "$root" -B "$build/linux-tools" >/dev/null
  cmake --build "$build/linux-tools" --target mkmidi >/dev/null
  mkmidi=$build/linux-tools/tests/fixtures/mkmidi
fi
KELVORIX_WINDOWS_BUILD_DIR=$build "$root/scripts/build-windows.sh" >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvorix-bench-windows.XXXXXX")
export KELVORIX_TESTENV_DIR=$scratch/testenv KELVORIX_DISPLAY_MIN=${KELVORIX_DISPLAY_MIN:-85}
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all MKMIDI=$mkmidi
cleanup() {
  timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
  "$root/scripts/testenv.sh" stop || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$root/scripts/testenv.sh" start || { say "the desktop or sound server did not start"; exit 1; }
eval "$("$root/scripts/testenv.sh" env)"
say "making the Wine prefix"
timeout 300 /usr/lib/wine/wine64 wineboot -i >"$scratch/wineboot.log" 2>&1 || { say "wineboot failed"; exit 1; }
timeout 60 "$wineserver" -w >/dev/null 2>&1 || true
"$wineserver" -p </dev/null >/dev/null 2>&1
/usr/bin/python3 "$root/bench/windows_bench.py" "$build" "$rounds"
