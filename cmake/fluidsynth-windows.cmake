# FluidSynth for the Windows program: libfluidsynth-3.dll, linked through its
# import library, shipped beside kelvorix.exe.
#
# KELVORIX_FLUIDSYNTH_DIR names an installed build (bin/libfluidsynth-3.dll,
# lib/libfluidsynth-3.dll.a, include/fluidsynth.h, and the licence texts the
# ZIP ships: LICENSE-FluidSynth.txt, LICENSE-gcem.txt, NOTICE-gcem.txt); left empty, the configure
# step runs scripts/build-fluidsynth-windows.sh, which builds it once into its
# cache folder (build-windows-fluidsynth/) and finds it up to date afterwards.
#
# Defines the imported target kelvorix_fluidsynth, KELVORIX_FLUIDSYNTH_DLL, and
# kelvorix_beside_fluidsynth(TARGET), which copies the DLL beside the target's
# executable so that it starts where it was built.
set(KELVORIX_FLUIDSYNTH_DIR "" CACHE PATH
  "An installed FluidSynth for Windows; empty: built by scripts/build-fluidsynth-windows.sh")

if(KELVORIX_FLUIDSYNTH_DIR)
  set(fluidsynth_dir ${KELVORIX_FLUIDSYNTH_DIR})
else()
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-fluidsynth-windows.sh
    OUTPUT_VARIABLE fluidsynth_dir
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE fluidsynth_result)
  if(NOT fluidsynth_result EQUAL 0)
    message(FATAL_ERROR "FluidSynth for Windows could not be built (scripts/build-fluidsynth-windows.sh); "
      "set KELVORIX_FLUIDSYNTH_DIR to an installed build, or see README.md, \"Building for Windows\"")
  endif()
endif()

# Seen by the packaging too, which the top folder includes.
set(KELVORIX_FLUIDSYNTH_DLL ${fluidsynth_dir}/bin/libfluidsynth-3.dll CACHE INTERNAL "")
set(KELVORIX_FLUIDSYNTH_LICENCES ${fluidsynth_dir} CACHE INTERNAL "")
foreach(file bin/libfluidsynth-3.dll lib/libfluidsynth-3.dll.a include/fluidsynth.h LICENSE-FluidSynth.txt
    LICENSE-gcem.txt NOTICE-gcem.txt)
  if(NOT EXISTS ${fluidsynth_dir}/${file})
    message(FATAL_ERROR "${fluidsynth_dir} holds no ${file}")
  endif()
endforeach()

# Under -static the import library is linked by its full path, which an
# imported target gives.
add_library(kelvorix_fluidsynth SHARED IMPORTED GLOBAL)
set_target_properties(kelvorix_fluidsynth PROPERTIES
  IMPORTED_LOCATION ${KELVORIX_FLUIDSYNTH_DLL}
  IMPORTED_IMPLIB ${fluidsynth_dir}/lib/libfluidsynth-3.dll.a
  INTERFACE_INCLUDE_DIRECTORIES ${fluidsynth_dir}/include)

function(kelvorix_beside_fluidsynth target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KELVORIX_FLUIDSYNTH_DLL} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
