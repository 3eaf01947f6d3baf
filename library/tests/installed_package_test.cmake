# Script of the installed-package test: install, build examples/ with find_package(novrek), run the examples.
foreach(variable BUILD_DIRECTORY EXAMPLES_DIRECTORY SCRATCH_DIRECTORY SAMPLE_TEXT CXX_COMPILER READELF SHARED)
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

set(configure_arguments -S ${EXAMPLES_DIRECTORY} -B ${example_build} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
if(BUILD_TYPE)
  list(APPEND configure_arguments -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
endif()
run_step("configuring examples/" ${CMAKE_COMMAND} ${configure_arguments})
run_step("building examples/" ${CMAKE_COMMAND} --build ${example_build})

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

# The C example, on the shared library (novrek::novrek, found through the build's run path) and on the archive
# (novrek::novrek_static), gives the stream that the installed novrek wrote.
set(ways static)
if(SHARED)
  list(APPEND ways shared)
endif()
foreach(way IN LISTS ways)
  set(name novrek_stream_static)
  if(way STREQUAL "shared")
    set(name novrek_stream)
  endif()
  find_program(c_example_${way} ${name} PATHS ${example_build} NO_DEFAULT_PATH REQUIRED)
  set(c_example ${c_example_${way}})
  check_c_example(${name} ${c_example} ${way} ${type} ${SCRATCH_DIRECTORY}/program/${sample_stem}.nvx "")
endforeach()
file(REMOVE_RECURSE ${SCRATCH_DIRECTORY})
