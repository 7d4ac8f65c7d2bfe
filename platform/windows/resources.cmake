# The resources of kelvorix.exe: the icon, drawn at build time from
# packaging/kelvorix.svg at 16, 32, 48 and 256 pixels (rsvg-convert, then
# icotool; the 256-pixel image stored as PNG), the version information from
# the project's version, and the manifest.
find_program(KELVORIX_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(KELVORIX_ICOTOOL icotool REQUIRED)
enable_language(RC)

function(kelvorix_add_resources target)
  set(out ${CMAKE_BINARY_DIR}/resources)
  set(svg ${CMAKE_SOURCE_DIR}/packaging/kelvorix.svg)
  set(KELVORIX_ICON ${out}/kelvorix.ico)
  set(KELVORIX_MANIFEST ${out}/kelvorix.manifest)
  set(KELVORIX_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(pngs)
  set(render)
  foreach(size 16 32 48 256)
    list(APPEND pngs ${out}/kelvorix-${size}.png)
    list(APPEND render COMMAND ${KELVORIX_RSVG_CONVERT} -w ${size} -h ${size} -o ${out}/kelvorix-${size}.png ${svg})
  endforeach()
  add_custom_command(OUTPUT ${KELVORIX_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    ${render}
    COMMAND ${KELVORIX_ICOTOOL} -c -o ${KELVORIX_ICON} ${out}/kelvorix-16.png ${out}/kelvorix-32.png
      ${out}/kelvorix-48.png -r ${out}/kelvorix-256.png
    DEPENDS ${svg}
    COMMENT "Drawing the program's icon"
    VERBATIM)
  add_custom_target(kelvorix_icon DEPENDS ${KELVORIX_ICON})
  configure_file(${CMAKE_SOURCE_DIR}/platform/windows/resources/kelvorix.manifest ${KELVORIX_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/platform/windows/resources/kelvorix.rc.in ${out}/kelvorix.rc @ONLY)
  set_source_files_properties(${out}/kelvorix.rc PROPERTIES OBJECT_DEPENDS "${KELVORIX_ICON};${KELVORIX_MANIFEST}")
  target_sources(${target} PRIVATE ${out}/kelvorix.rc)
  add_dependencies(${target} kelvorix_icon)
endfunction()
