# Script of the pkg-config test: install, build examples/ with `pkg-config --cflags --libs novrek` and a bare
# compiler command, run the example.
foreach(variable BUILD_DIRECTORY EXAMPLES_DIRECTORY SCRATCH_DIRECTORY SAMPLE_TEXT CXX_COMPILER LIBRARY_DIRECTORY
    VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
find_program(pkg_config NAMES pkg-config pkgconf)
if(NOT pkg_config)
  message("skipped: no pkg-config on this machine (Debian: apt-get install pkgconf)")
  return()
endif()

function(run_step description)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${description} failed (${status}):\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${SCRATCH_DIRECTORY}/prefix)
file(REMOVE_RECURSE ${SCRATCH_DIRECTORY})
file(MAKE_DIRECTORY ${SCRATCH_DIRECTORY})
run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIRECTORY} --prefix ${prefix})

# Only the scratch prefix is searched, so a copy installed on the machine cannot stand in for this one.
set(pkg_config_directory ${prefix}/${LIBRARY_DIRECTORY}/pkgconfig)
if(NOT EXISTS ${pkg_config_directory}/novrek.pc)
  message(FATAL_ERROR "the install put no novrek.pc into ${pkg_config_directory}")
endif()
set(pkg_config_command ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${pkg_config_directory} PKG_CONFIG_PATH=
  ${pkg_config})
run_step("pkg-config --modversion" ${pkg_config_command} --modversion novrek)
if(NOT step_output STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config gives version ${step_output}, the project is ${VERSION}")
endif()
# The file finds its prefix from its own place: the paths it gives lie in the scratch prefix.
run_step("pkg-config --variable=libdir" ${pkg_config_command} --variable=libdir novrek)
get_filename_component(libdir "${step_output}" REALPATH)
get_filename_component(expected_libdir "${prefix}/${LIBRARY_DIRECTORY}" REALPATH)
if(NOT libdir STREQUAL expected_libdir)
  message(FATAL_ERROR "pkg-config's libdir is ${step_output}, not ${prefix}/${LIBRARY_DIRECTORY}")
endif()
run_step("pkg-config --cflags --libs" ${pkg_config_command} --cflags --libs novrek)
separate_arguments(flags UNIX_COMMAND "${step_output}")

set(example ${SCRATCH_DIRECTORY}/novrek_example)
run_step("compiling examples/ with the pkg-config flags"
  ${CXX_COMPILER} -std=c++17 -o ${example} ${EXAMPLES_DIRECTORY}/novrek_example.cpp ${flags})

# The example transforms the sample into a file, checks it against the in-memory form and restores it.
file(COPY ${SAMPLE_TEXT} DESTINATION ${SCRATCH_DIRECTORY})
get_filename_component(sample_name ${SAMPLE_TEXT} NAME)
# The flags link the shared library, found here in the scratch prefix.
run_step("running the example" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBRARY_DIRECTORY}
  ${example} ${SCRATCH_DIRECTORY}/${sample_name})
message(STATUS "${step_output}")
if(NOT step_output MATCHES "restored byte for byte" OR NOT EXISTS ${SCRATCH_DIRECTORY}/${sample_name}.nvx)
  message(FATAL_ERROR "the example did not write and restore ${sample_name}.nvx")
endif()
file(REMOVE_RECURSE ${SCRATCH_DIRECTORY})
