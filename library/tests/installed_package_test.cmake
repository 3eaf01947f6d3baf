# Script of the installed-package test: install, build examples/ with find_package(novrek), run the example.
foreach(variable BUILD_DIRECTORY EXAMPLES_DIRECTORY SCRATCH_DIRECTORY SAMPLE_TEXT CXX_COMPILER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

function(run_step description)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${description} failed (${status}):\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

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
file(REMOVE_RECURSE ${SCRATCH_DIRECTORY})
