# Script of the installed-package test: install, build examples/ with find_package(novrek), and the C examples
# again in a project of C alone (C_CONSUMER_DIRECTORY), run the examples.
foreach(variable BUILD_DIRECTORY EXAMPLES_DIRECTORY C_CONSUMER_DIRECTORY SCRATCH_DIRECTORY SAMPLE_TEXT CXX_COMPILER
    C_COMPILER READELF SHARED)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)

set(prefix ${SCRATCH_DIRECTORY}/prefix)
set(example_build ${SCRATCH_DIRECTORY}/example-build)
file(REMOVE_RECURSE ${SCRATCH_DIRECTORY})
file(MAKE_DIRECTORY ${SCRATCH_DIRECTORY})

run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIRECTORY} --prefix ${prefix})
foreach(installed bin/novrek bin/novrekf bin/unnovrek include/novrek/transform.h include/novrek/novrek.h
    include/novrek/version.h)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "the install put no ${installed} into the prefix")
  endif()
endforeach()
# Only the public headers are installed: the example cannot reach the internal ones.
file(GLOB_RECURSE installed_headers RELATIVE ${prefix} ${prefix}/*.h)
list(SORT installed_headers)
if(NOT installed_headers STREQUAL "include/novrek/novrek.h;include/novrek/transform.h;include/novrek/version.h")
  message(FATAL_ERROR "installed headers: ${installed_headers}")
endif()

set(build_type_argument)
if(BUILD_TYPE)
  set(build_type_argument -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
endif()
run_step("configuring examples/" ${CMAKE_COMMAND} -S ${EXAMPLES_DIRECTORY} -B ${example_build}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${build_type_argument})
run_step("building examples/" ${CMAKE_COMMAND} --build ${example_build})
# The C consumer: its configure checks what the package's C targets ask of it, its build that the archive
# links from C with what the package passes on.
set(c_consumer_build ${SCRATCH_DIRECTORY}/c-consumer-build)
run_step("configuring the C consumer" ${CMAKE_COMMAND} -S ${C_CONSUMER_DIRECTORY} -B ${c_consumer_build}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} -DEXAMPLES_DIRECTORY=${EXAMPLES_DIRECTORY}
  ${build_type_argument})
run_step("building the C consumer" ${CMAKE_COMMAND} --build ${c_consumer_build})

# The example transforms the sample into a file, checks it against the in-memory form and restores it.
file(COPY ${SAMPLE_TEXT} DESTINATION ${SCRATCH_DIRECTORY})
get_filename_component(sample_name ${SAMPLE_TEXT} NAME)
find_program(example novrek_example PATHS ${example_build} NO_DEFAULT_PATH REQUIRED)
run_step("running the example" ${example} ${SCRATCH_DIRECTORY}/${sample_name})
message(STATUS "${step_output}")
if(NOT EXISTS ${SCRATCH_DIRECTORY}/${sample_name}.nvx)
  message(FATAL_ERROR "the example wrote no ${sample_name}.nvx")
endif()
# The example's transformed file is byte for byte what the installed novrek writes with the same type.
file(MAKE_DIRECTORY ${SCRATCH_DIRECTORY}/program)
configure_file(${SAMPLE_TEXT} ${SCRATCH_DIRECTORY}/program/${sample_name} COPYONLY)
file(READ ${SCRATCH_DIRECTORY}/${sample_name}.nvx example_output HEX)
string(SUBSTRING "${example_output}" 0 2 type_byte)
math(EXPR type "0x${type_byte}")
execute_process(COMMAND ${prefix}/bin/novrek ${type} ${sample_name} WORKING_DIRECTORY ${SCRATCH_DIRECTORY}/program
  RESULT_VARIABLE status OUTPUT_QUIET)
get_filename_component(sample_stem ${SAMPLE_TEXT} NAME_WLE)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH_DIRECTORY}/${sample_name}.nvx
  ${SCRATCH_DIRECTORY}/program/${sample_stem}.nvx RESULT_VARIABLE differs)
if(NOT status EQUAL 0 OR differs)
  message(FATAL_ERROR "the example's file differs from the installed novrek's (type ${type})")
endif()

# The C examples, streamed and in one call, on the shared library (novrek::novrek, found through the build's
# run path) and on the archive (novrek::novrek_static), built by examples/ and by the C consumer, give the
# stream that the installed novrek wrote and the text that the installed unnovrek restores from it.
run_step("the installed unnovrek" ${CMAKE_COMMAND} -E chdir ${SCRATCH_DIRECTORY}/program ${prefix}/bin/unnovrek
  ${sample_stem}.nvx out)
set(ways static)
if(SHARED)
  list(APPEND ways shared)
endif()
foreach(build IN ITEMS ${example_build} ${c_consumer_build})
  foreach(example novrek_stream novrek_buffer)
    foreach(way IN LISTS ways)
      set(name ${example})
      if(way STREQUAL "static")
        set(name ${example}_static)
      endif()
      if(NOT EXISTS ${build}/${name})
        message(FATAL_ERROR "${build} has no ${name}")
      endif()
      check_c_example(${build}/${name} ${build}/${name} ${way} ${type} ${SCRATCH_DIRECTORY}/program/${sample_stem}.nvx
        ${SCRATCH_DIRECTORY}/program/${sample_stem}.out "")
    endforeach()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${SCRATCH_DIRECTORY})
