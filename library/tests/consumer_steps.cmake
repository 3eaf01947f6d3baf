# The steps that the installed-package and pkg-config tests share (included by both scripts).

# Runs a command; fails the test with its output unless it succeeds. Its output, without the trailing
# whitespace, is left in `step_output`.
function(run_step description)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${description} failed (${status}):\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

# The C example `example`, linked `way` (shared or static): it needs libnovrek.so.1 exactly when linked shared,
# `example transform TYPE` of SAMPLE_TEXT gives the file `reference`, and `example restore` of that file gives
# `restored` (the programs' files for both), byte for byte. `library_path` is its LD_LIBRARY_PATH (empty where
# its run path finds the library).
function(check_c_example label example way type reference restored library_path)
  run_step("reading the dynamic section of ${label}" ${READELF} -d ${example})
  set(needs_library FALSE)
  if(step_output MATCHES "NEEDED.*\\[libnovrek\\.so\\.1\\]")
    set(needs_library TRUE)
  endif()
  set(should_need_library FALSE)
  if(way STREQUAL "shared")
    set(should_need_library TRUE)
  endif()
  if(NOT needs_library STREQUAL should_need_library)
    message(FATAL_ERROR "${label} needs libnovrek.so.1: ${needs_library}\n${step_output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${library_path} ${example} transform ${type}
    INPUT_FILE ${SAMPLE_TEXT} OUTPUT_FILE ${example}.nvx RESULT_VARIABLE status ERROR_VARIABLE errors)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${example}.nvx ${reference} RESULT_VARIABLE differs)
  if(NOT status EQUAL 0 OR differs)
    message(FATAL_ERROR "${label} gave status ${status} and another stream than novrek ${type}:\n${errors}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${library_path} ${example} restore
    INPUT_FILE ${reference} OUTPUT_FILE ${example}.txt RESULT_VARIABLE status ERROR_VARIABLE errors)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${example}.txt ${restored} RESULT_VARIABLE differs)
  if(NOT status EQUAL 0 OR differs)
    message(FATAL_ERROR "${label} gave status ${status} and another text than unnovrek:\n${errors}")
  endif()
  message(STATUS "${label}: the stream of novrek ${type}, and unnovrek's text back")
endfunction()
