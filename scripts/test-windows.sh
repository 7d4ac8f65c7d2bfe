#!/usr/bin/env bash
# Builds the Windows program and its ZIP with scripts/build-windows.sh and runs its tests
# under Wine: the unit tests (the fake backend's, and the Windows backend's own pieces) and
# the end-to-end tests of kelvorix.exe and of the ZIP, on a private desktop (Xvfb on a free display from :70, openbox,
# a PulseAudio null sink) with a private Wine prefix under /tmp. Arguments go to ctest
# (for instance -L unit, or -R e2e_windows.test_save). Exits with ctest's exit code.
#
# The end-to-end tests make their MIDI files with the fixture builder of a Linux build:
# $KELVORIX_MKMIDI, else build/tests/fixtures/mkmidi, else one built here. The stand-in game
# under Wine starts the Linux program in place of kelvorix.exe: $KELVORIX_LINUX_PROGRAM, else
# build/kelvorix, else one built here.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVORIX_WINDOWS_BUILD_DIR:-$root/build-windows}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
jobs=${KELVORIX_JOBS:-$(nproc)}

say() { echo "test-windows: $*" >&2; }

for tool in x86_64-w64-mingw32-g++-posix "$wine" "$wineserver" Xvfb openbox xdotool wmctrl xprop; do
  command -v "$tool" >/dev/null || { say "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done

# The MIDI fixture builder and the program of a Linux build.
mkmidi=${KELVORIX_MKMIDI:-}
linux_program=${KELVORIX_LINUX_PROGRAM:-}
if [[ -z $mkmidi && -x $root/build/tests/fixtures/mkmidi ]]; then
  mkmidi=$root/build/tests/fixtures/mkmidi
fi
if [[ -z $linux_program && -x $root/build/kelvorix ]]; then
  linux_program=$root/build/kelvorix
fi
if [[ -z $mkmidi || -z $linux_program ]]; then
  say "building the MIDI fixture builder and the program of a Linux build"
  cmake -S "$root" -B "$build/linux-tools" >/dev/null
  cmake --build "$build/linux-tools" --target mkmidi kelvorix --parallel "$jobs" >/dev/null
  mkmidi=${mkmidi:-$build/linux-tools/tests/fixtures/mkmidi}
  linux_program=${linux_program:-$build/linux-tools/kelvorix}
fi

# The program, FluidSynth (built once into its cache folder), the tests, and the ZIP.
KELVORIX_WINDOWS_BUILD_DIR=$build KELVORIX_JOBS=$jobs "$root/scripts/build-windows.sh" \
  -DKELVORIX_MKMIDI="$mkmidi" -DKELVORIX_LINUX_PROGRAM="$linux_program" >/dev/null

# A desktop, a sound server and a Wine prefix of this run alone, removed however it ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvorix-windows.XXXXXX")
export KELVORIX_TESTENV_DIR=$scratch/testenv KELVORIX_DISPLAY_MIN=${KELVORIX_DISPLAY_MIN:-70}
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
cleanup() {
  if [[ -d $WINEPREFIX ]]; then
    timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
    timeout 30 "$wineserver" -w >/dev/null 2>&1 || true
  fi
  "$root/scripts/testenv.sh" stop || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! "$root/scripts/testenv.sh" start; then
  say "the test desktop or sound server did not start"
  exit 1
fi
eval "$("$root/scripts/testenv.sh" env)"

# The prefix, made once; its server stays up between the tests' programs.
say "making the Wine prefix"
if ! timeout 300 "$wine" wineboot -i >"$scratch/wineboot.log" 2>&1; then
  tail -n 20 "$scratch/wineboot.log"
  say "wineboot did not make the prefix"
  exit 1
fi
timeout 60 "$wineserver" -w >/dev/null 2>&1 || true
"$wineserver" -p </dev/null >/dev/null 2>&1

set +e
ctest --test-dir "$build" --output-on-failure --timeout 900 "$@"
status=$?
set -e
exit "$status"
