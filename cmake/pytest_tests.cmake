# kelvorix_add_pytest_tests(PREFIX LOCK ENVIRONMENT VAR=VALUE...)
#
# Registers each test_*.py of the calling folder as one CTest test, PREFIX.NAME, run there
# by the pytest of KELVORIX_E2E_PYTHON with the given environment. The tests of one call
# share a desktop: the resource LOCK keeps any two of them from running at once.
function(kelvorix_add_pytest_tests prefix lock)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ENVIRONMENT")
  file(GLOB test_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.py)
  foreach(test_file IN LISTS test_files)
    get_filename_component(test_name ${test_file} NAME_WE)
    add_test(NAME ${prefix}.${test_name}
      COMMAND ${KELVORIX_E2E_PYTHON} -m pytest -p no:cacheprovider -q -rs ${test_file}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${prefix}.${test_name} PROPERTIES
      LABELS e2e
      TIMEOUT 900
      RESOURCE_LOCK ${lock}
      ENVIRONMENT "${arg_ENVIRONMENT}")
  endforeach()
endfunction()
