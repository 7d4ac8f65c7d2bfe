#!/usr/bin/env bash
# Builds the Windows program with MinGW-w64 into build-windows/ (KELVORIX_WINDOWS_BUILD_DIR names
# another folder), FluidSynth included (scripts/build-fluidsynth-windows.sh, built once into its
# cache folder), and the ZIP a game ships: build-windows/kelvorix-VERSION-windows-x86_64.zip.
# Arguments go to CMake's configure step (-DNAME=VALUE). KELVORIX_JOBS sets the build's
# parallel jobs (all cores by default). Prints the ZIP's path on standard output.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVORIX_WINDOWS_BUILD_DIR:-$root/build-windows}
jobs=${KELVORIX_JOBS:-$(nproc)}

say() { echo "build-windows: $*" >&2; }

for tool in x86_64-w64-mingw32-g++-posix cmake cpack; do
  command -v "$tool" >/dev/null || { say "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done

fluidsynth=$(KELVORIX_JOBS=$jobs "$root/scripts/build-fluidsynth-windows.sh")

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DKELVORIX_FLUIDSYNTH_DIR="$fluidsynth" "$@" >&2
cmake --build "$build" --parallel "$jobs" >&2

version=$(sed -n 's/^project(kelvorix VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
zip=$build/kelvorix-$version-windows-x86_64.zip
rm -f "$zip"
(cd "$build" && cpack -G ZIP >"$build/cpack.log" 2>&1) || {
  tail -n 20 "$build/cpack.log" >&2
  say "cpack did not make the ZIP"
  exit 1
}
[[ -f $zip ]] || { say "cpack made no $zip"; exit 1; }
say "made $zip"
echo "$zip"
