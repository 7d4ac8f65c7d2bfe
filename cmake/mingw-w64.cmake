# Cross-building the Windows program on Debian with MinGW-w64 (64-bit):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake --build build-windows
# The result is linked statically (the C and C++ runtimes and winpthread
# included), so that it runs on a bare Windows with no DLL of its own.
# Where Wine is installed, tests run under it (CTest's emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELVORIX_MINGW_PREFIX x86_64-w64-mingw32)
# The compilers of the POSIX thread model: only they have the standard
# library's threads and mutexes (GoogleTest needs them).
set(CMAKE_C_COMPILER ${KELVORIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVORIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVORIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVORIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks only at libraries built for the target.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KELVORIX_MINGW_PREFIX}/lib/pkgconfig)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(KELVORIX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KELVORIX_WINE64)
  # The program's output goes through a file: Wine's own background processes,
  # which the first program of a prefix starts, inherit its standard handles
  # and would keep a pipe to the test runner open long after the program ended.
  set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh -c [[
output=$(mktemp) || exit 125
"$0" "$@" >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
exit $status]] ${KELVORIX_WINE64})
endif()
