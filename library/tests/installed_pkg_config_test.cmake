# Script of the pkg-config test: install, build examples/ with `pkg-config --cflags --libs novrek` and a bare
# compiler command (the C++ example, and the C ones with the C compiler against the shared library and, with
# --static, the archive), run the examples.
foreach(variable BUILD_DIRECTORY EXAMPLES_DIRECTORY SCRATCH_DIRECTORY SAMPLE_TEXT CXX_COMPILER C_COMPILER READELF
    LIBRARY_DIRECTORY VERSION SANITIZED SHARED)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
find_program(pkg_config NAMES pkg-config pkgconf)
if(NOT pkg_config)
  message("skipped: no pkg-config on this machine (Debian: apt-get install pkgconf)")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)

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
# The file names the scratch prefix that the install was given, in plain words.
run_step("pkg-config --variable=libdir" ${pkg_config_command} --variable=libdir novrek)
if(NOT step_output STREQUAL "${prefix}/${LIBRARY_DIRECTORY}")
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
get_filename_component(sample_stem ${SAMPLE_TEXT} NAME_WLE)
# The flags link the shared library, found here in the scratch prefix.
run_step("running the example" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBRARY_DIRECTORY}
  ${example} ${SCRATCH_DIRECTORY}/${sample_name})
message(STATUS "${step_output}")
if(NOT step_output MATCHES "restored byte for byte" OR NOT EXISTS ${SCRATCH_DIRECTORY}/${sample_name}.nvx)
  message(FATAL_ERROR "the example did not write and restore ${sample_name}.nvx")
endif()

# The C examples, compiled as C, both ways: the shared library by default (where it was built); the archive with
# --static, linked statically, as `cc -static` does (sanitized builds link no static programs).
file(MAKE_DIRECTORY ${SCRATCH_DIRECTORY}/program)
file(COPY ${SAMPLE_TEXT} DESTINATION ${SCRATCH_DIRECTORY}/program)
run_step("the installed novrek" ${CMAKE_COMMAND} -E chdir ${SCRATCH_DIRECTORY}/program ${prefix}/bin/novrek 2
  ${sample_name})
set(reference ${SCRATCH_DIRECTORY}/program/${sample_stem}.nvx)
set(ways)
if(SHARED)
  list(APPEND ways shared)
endif()
if(NOT SANITIZED)
  list(APPEND ways static)
endif()
run_step("the installed unnovrek" ${CMAKE_COMMAND} -E chdir ${SCRATCH_DIRECTORY}/program ${prefix}/bin/unnovrek
  ${sample_stem}.nvx out)
set(restored ${SCRATCH_DIRECTORY}/program/${sample_stem}.out)
foreach(way IN LISTS ways)
  if(way STREQUAL "static")
    run_step("pkg-config --static --cflags --libs" ${pkg_config_command} --static --cflags --libs novrek)
    set(link_mode -static)
  else()
    run_step("pkg-config --cflags --libs" ${pkg_config_command} --cflags --libs novrek)
    set(link_mode)
  endif()
  separate_arguments(flags UNIX_COMMAND "${step_output}")
  foreach(example novrek_stream novrek_buffer)
    set(c_example ${SCRATCH_DIRECTORY}/${example}_${way})
    run_step("compiling ${example}.c (${way}) with the pkg-config flags"
      ${C_COMPILER} ${link_mode} -o ${c_example} ${EXAMPLES_DIRECTORY}/${example}.c ${flags})
    check_c_example("${example}.c linked ${way}" ${c_example} ${way} 2 ${reference} ${restored}
      ${prefix}/${LIBRARY_DIRECTORY})
  endforeach()
endforeach()
file(REMOVE_RECURSE ${SCRATCH_DIRECTORY})
