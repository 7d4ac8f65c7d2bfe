#!/usr/bin/env bash
# Builds FluidSynth for the Windows program, once, from its source archive, into a cache folder
# beside build-windows/ (by default build-windows-fluidsynth/ at the top of the tree;
# KELVORIX_FLUIDSYNTH_CACHE names another). A second run that finds the cache built from the same
# archive by the same recipe and compilers does nothing. Prints the installed prefix (with
# bin/libfluidsynth-3.dll, lib/libfluidsynth-3.dll.a and include/) on standard output.
#
# The archive: $KELVORIX_FLUIDSYNTH_ARCHIVE, else /work/shared/deps/ (or ../shared/deps/ beside
# the tree) fluidsynth-2.6.0-gcem-345cf52.tar.gz: FluidSynth's tag v2.6.0 with the gcem headers of
# commit 345cf52 in its gcem/ folder. Its SHA-256 is checked; another archive (an own copy made
# as the README says) must be named by KELVORIX_FLUIDSYNTH_ARCHIVE and gives its own hash in
# KELVORIX_FLUIDSYNTH_SHA256.
#
# The build uses the POSIX-thread MinGW-w64 compilers, FluidSynth's C++11 system layer (no GLib),
# its WaveOut, DirectSound and WASAPI drivers, and nothing beyond Windows' own libraries; the C++
# runtime and winpthread are linked into the DLL. One line of the source is changed (gcem 345cf52
# has no gcem::fabs, which src/gentables/fluid_interp_coeff_sinc7.cpp line 71 calls; gcem::abs
# gives the same there); packaging/windows-notices.txt states it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${KELVORIX_FLUIDSYNTH_CACHE:-$root/build-windows-fluidsynth}
jobs=${KELVORIX_JOBS:-$(nproc)}
version=2.6.0
known_sha256=59642897658afe377d67412de27ffc20ab5f5c8c136c4c03b3fa3cf6fea3143c

say() { echo "build-fluidsynth-windows: $*" >&2; }

archive=${KELVORIX_FLUIDSYNTH_ARCHIVE:-}
expected=$known_sha256
if [[ -n $archive ]]; then
  expected=${KELVORIX_FLUIDSYNTH_SHA256:-$known_sha256}
else
  for candidate in /work/shared/deps "$root/../shared/deps"; do
    if [[ -f $candidate/fluidsynth-$version-gcem-345cf52.tar.gz ]]; then
      archive=$candidate/fluidsynth-$version-gcem-345cf52.tar.gz
      break
    fi
  done
  if [[ -z $archive ]]; then
    say "no FluidSynth source archive: set KELVORIX_FLUIDSYNTH_ARCHIVE (README.md, \"Building for Windows\")"
    exit 1
  fi
fi
[[ -f $archive ]] || { say "$archive does not exist"; exit 1; }

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-strip cmake sha256sum; do
  command -v "$tool" >/dev/null || { say "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done

sha256=$(sha256sum "$archive" | cut -d' ' -f1)
if [[ $sha256 != "$expected" ]]; then
  say "$archive has SHA-256 $sha256, not $expected"
  exit 1
fi

# What the cache was made from: the archive, this recipe, the compilers.
recipe=$(sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1)
compiler=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
stamp_text="archive $sha256
recipe $recipe
compiler $compiler"
prefix=$cache/install
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9  # one build at a time; a second caller finds the first's result
if [[ -f $cache/stamp && $(cat "$cache/stamp") == "$stamp_text" && -f $prefix/bin/libfluidsynth-3.dll ]]; then
  echo "$prefix"
  exit 0
fi

say "building FluidSynth $version for Windows into $cache (once)"
started=$SECONDS
rm -rf "$cache/source" "$cache/build" "$prefix" "$cache/stamp"
mkdir -p "$cache/source"
tar -xzf "$archive" -C "$cache/source" --strip-components=1
source=$cache/source

# The one change: gcem 345cf52 has abs where FluidSynth's pinned gcem had fabs.
sinc7=$source/src/gentables/fluid_interp_coeff_sinc7.cpp
if [[ $(grep -c 'gcem::fabs(' "$sinc7") != 1 ]]; then
  say "$sinc7 is not the file this script knows (one call of gcem::fabs on line 71)"
  exit 1
fi
sed -i '71s/gcem::fabs(/gcem::abs(/' "$sinc7"
grep -q 'gcem::fabs(' "$sinc7" && { say "the change of $sinc7 line 71 did not apply"; exit 1; }

# The C++ runtime and winpthread go into the DLL, so that it needs only Windows' own DLLs.
static_link="-static -static-libgcc -static-libstdc++"
off=(libsndfile readline sdl3 pipewire pulseaudio jack alsa oss dbus portaudio ladspa openmp network
  signalsmith winmidi midishare systemd)
options=()
for option in "${off[@]}"; do options+=("-Denable-$option=OFF"); done

cmake -S "$source" -B "$cache/build" -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_CROSSCOMPILING_EMULATOR= \
  -DBUILD_SHARED_LIBS=ON \
  -Dosal=cpp11 \
  -Dwindows-version=0x0601 \
  -DGCEM_INCLUDE_DIR="$source/gcem/include" \
  -Denable-waveout=ON -Denable-dsound=ON -Denable-wasapi=ON \
  "${options[@]}" \
  -DCMAKE_SHARED_LINKER_FLAGS="$static_link" \
  -DCMAKE_EXE_LINKER_FLAGS="$static_link" \
  -DCMAKE_C_STANDARD_LIBRARIES="-luuid" -DCMAKE_CXX_STANDARD_LIBRARIES="-luuid" \
  >"$cache/configure.log" 2>&1 || {
  tail -n 30 "$cache/configure.log" >&2
  say "FluidSynth's configuration failed ($cache/configure.log)"
  exit 1
}
cmake --build "$cache/build" --target libfluidsynth --parallel "$jobs" >"$cache/build.log" 2>&1 || {
  tail -n 30 "$cache/build.log" >&2
  say "FluidSynth's build failed ($cache/build.log)"
  exit 1
}

# The library, its import library and the headers; no programs.
mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/include/fluidsynth"
dll=$(find "$cache/build" -name 'libfluidsynth-3.dll' -print -quit)
implib=$(find "$cache/build" -name 'libfluidsynth-3.dll.a' -print -quit)
[[ -n $dll && -n $implib ]] || { say "the build made no libfluidsynth-3.dll"; exit 1; }
cp "$dll" "$prefix/bin/"
x86_64-w64-mingw32-strip --strip-unneeded "$prefix/bin/libfluidsynth-3.dll"
cp "$implib" "$prefix/lib/"
cp "$cache/build/include/fluidsynth.h" "$prefix/include/"
cp "$source"/include/fluidsynth/*.h "$prefix/include/fluidsynth/"
cp "$cache"/build/include/fluidsynth/*.h "$prefix/include/fluidsynth/"
# The texts the notices point at.
cp "$source/LICENSE" "$prefix/LICENSE-FluidSynth.txt"
cp "$source/gcem/LICENSE" "$prefix/LICENSE-gcem.txt"
cp "$source/gcem/NOTICE.txt" "$prefix/NOTICE-gcem.txt"

# It must import nothing but Windows' own DLLs.
imports=$(x86_64-w64-mingw32-objdump -p "$prefix/bin/libfluidsynth-3.dll" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for import in $imports; do
  case $import in
    kernel32.dll | user32.dll | advapi32.dll | ole32.dll | oleaut32.dll | winmm.dll | dsound.dll | ksuser.dll \
      | msvcrt.dll | ws2_32.dll | shell32.dll | api-ms-win-*) ;;
    *)
      say "libfluidsynth-3.dll imports $import, which Windows does not have"
      exit 1
      ;;
  esac
done

printf '%s\n' "$stamp_text" >"$cache/stamp"
rm -rf "$cache/source" "$cache/build"  # only the installed library is used
say "built in $((SECONDS - started)) s: $(stat -c %s "$prefix/bin/libfluidsynth-3.dll") bytes, imports $(echo "$imports" | tr '\n' ' ')"
echo "$prefix"
