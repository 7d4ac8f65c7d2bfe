# Installing and packaging.
#
# On Linux `cmake --install build --prefix P` puts the program into P/bin, its
# manual page into P/share/man/man1, its icon into the hicolor theme and the
# users' README with the package's copyright and changelog into
# P/share/doc/kelvorix;
# `cpack -G DEB` in the build folder makes the Debian package of the same tree
# under /usr. For Windows, `cpack -G ZIP` makes the ZIP that a game ships:
# kelvorix.exe, libfluidsynth-3.dll, kelvorix.sf2, kelvorix-wine.exe, the
# players' text, the licence, and the notices and licence texts of what it holds.

set(KELVORIX_PACKAGE_MAINTAINER "Kelvorix maintainers <maintainers@kelvorix.example>"
  CACHE STRING "The maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME kelvorix)
set(CPACK_PACKAGE_VENDOR "The Kelvorix developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "background music companion for games")
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  # The ZIP: the program with FluidSynth's DLL and a General MIDI SoundFont
  # beside it, the Wine drop-in, the players' text, the licence, the notices
  # and the licence texts of what it ships. The texts get CRLF line ends, for
  # the editors of Windows.
  set(KELVORIX_WINDOWS_SOUNDFONT /usr/share/sounds/sf2/TimGM6mb.sf2 CACHE FILEPATH
    "The SoundFont shipped as kelvorix.sf2 (TimGM6mb, Debian's timgm6mb-soundfont)")
  set(KELVORIX_GPL2_TEXT /usr/share/common-licenses/GPL-2 CACHE FILEPATH "The text of the GPL version 2")
  foreach(file ${KELVORIX_WINDOWS_SOUNDFONT} ${KELVORIX_GPL2_TEXT})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} does not exist (scripts/setup.sh installs it)")
    endif()
  endforeach()
  set(KELVORIX_VERSION ${PROJECT_VERSION})
  set(texts ${CMAKE_BINARY_DIR}/packaging)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows-readme.txt ${texts}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows-notices.txt ${texts}/NOTICES.txt @ONLY NEWLINE_STYLE CRLF)
  # Licence texts as they are, with CRLF line ends.
  function(kelvorix_crlf_copy source output)
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${output} "${text}")
  endfunction()
  kelvorix_crlf_copy(${CMAKE_SOURCE_DIR}/LICENSE ${texts}/LICENSE.txt)
  kelvorix_crlf_copy(${KELVORIX_FLUIDSYNTH_LICENCES}/LICENSE-FluidSynth.txt ${texts}/licences/LGPL-2.1.txt)
  kelvorix_crlf_copy(${KELVORIX_FLUIDSYNTH_LICENCES}/LICENSE-gcem.txt ${texts}/licences/Apache-2.0.txt)
  kelvorix_crlf_copy(${KELVORIX_FLUIDSYNTH_LICENCES}/NOTICE-gcem.txt ${texts}/licences/gcem-NOTICE.txt)
  kelvorix_crlf_copy(${KELVORIX_GPL2_TEXT} ${texts}/licences/GPL-2.txt)
  install(TARGETS kelvorix kelvorix-wine RUNTIME DESTINATION .)
  install(FILES ${KELVORIX_FLUIDSYNTH_DLL} DESTINATION .)
  install(FILES ${KELVORIX_WINDOWS_SOUNDFONT} DESTINATION . RENAME kelvorix.sf2)
  install(FILES ${texts}/README.txt ${texts}/LICENSE.txt ${texts}/NOTICES.txt DESTINATION .)
  install(DIRECTORY ${texts}/licences DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kelvorix-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
find_program(KELVORIX_GZIP gzip REQUIRED)

# Debian wants manual pages and changelogs compressed at the highest level,
# without a time stamp or file name in the header.
function(kelvorix_gzipped source output)
  set(configured ${CMAKE_BINARY_DIR}/packaging/${output})
  set(KELVORIX_VERSION ${PROJECT_VERSION})
  set(KELVORIX_MAINTAINER ${KELVORIX_PACKAGE_MAINTAINER})
  configure_file(${source} ${configured} @ONLY)
  add_custom_command(OUTPUT ${configured}.gz
    COMMAND ${KELVORIX_GZIP} -9 -n -c ${configured} > ${configured}.gz
    DEPENDS ${configured}
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY KELVORIX_GZIPPED ${configured}.gz)
endfunction()

kelvorix_gzipped(${CMAKE_SOURCE_DIR}/doc/kelvorix.1 kelvorix.1)
kelvorix_gzipped(${CMAKE_SOURCE_DIR}/packaging/changelog changelog)
get_property(gzipped GLOBAL PROPERTY KELVORIX_GZIPPED)
add_custom_target(kelvorix_docs ALL DEPENDS ${gzipped})

install(TARGETS kelvorix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/packaging/kelvorix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kelvorix.svg
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/README ${CMAKE_SOURCE_DIR}/packaging/copyright
  ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The drop-in for Windows games under Wine, built with the MinGW-w64 compiler
# where it is installed, goes to P/share/kelvorix/kelvorix-wine.exe.
find_program(KELVORIX_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(KELVORIX_MINGW_STRIP x86_64-w64-mingw32-strip)
if(KELVORIX_MINGW_CXX AND KELVORIX_MINGW_STRIP)
  set(drop_in ${CMAKE_BINARY_DIR}/packaging/kelvorix-wine.exe)
  set(drop_in_sources
    ${CMAKE_SOURCE_DIR}/platform/windows/drop_in/kelvorix_wine.cpp
    ${CMAKE_SOURCE_DIR}/platform/windows/drop_in/linux_start.cpp
    ${CMAKE_SOURCE_DIR}/platform/windows/system/command_line.cpp
    ${CMAKE_SOURCE_DIR}/platform/windows/wide_text.cpp)
  add_custom_command(OUTPUT ${drop_in}
    COMMAND ${KELVORIX_MINGW_CXX} -std=c++20 -O2 -Wall -municode -mwindows -static -static-libgcc
      -static-libstdc++ -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601
      -DWINVER=0x0601 -I${CMAKE_SOURCE_DIR} -o ${drop_in} ${drop_in_sources}
    COMMAND ${KELVORIX_MINGW_STRIP} ${drop_in}
    DEPENDS ${drop_in_sources}
    VERBATIM)
  add_custom_target(kelvorix_wine_drop_in ALL DEPENDS ${drop_in})
  install(FILES ${drop_in} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/kelvorix)
else()
  message(STATUS "No MinGW-w64 compiler: the package is made without kelvorix-wine.exe")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELVORIX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without a General MIDI SoundFont there is no music; a game may ship its own.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fluid-soundfont-gm | sf2-soundfont-gm")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pulseaudio | pipewire-pulse")
# CPack puts the summary first and indents each line of this.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kelvorix plays a game's MIDI music while the game runs. The game starts it
with a MIDI file and two volumes from a folder below its own; it plays the
file through FluidSynth and a General MIDI SoundFont, loops a stretch of it or
plays it once, sets the output volumes, shows only a minimized taskbar
button, and ends by itself when the game ends.

It also serves Windows games run under Wine in place of their Windows
companion, and reads its settings from the environment or from a
kelvorix.conf beside the program.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
