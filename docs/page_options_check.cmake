# Checks that a manual page names every option that its program's --help lists: each --name and each -X, as
# \-\-name and \-X in the page's source.
# Usage: cmake -DPROGRAM=BUILD/nvx/nvx -DPAGE=SOURCE/docs/nvx.1 -P page_options_check.cmake
cmake_minimum_required(VERSION 3.16)
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()
file(READ "${PAGE}" page)

# Long options anywhere in the help (one may be named only in another's line); short ones where a line of
# the option list starts with them.
string(REGEX MATCHALL "--[a-z][a-z-]*" long_options "${help}")
string(REGEX MATCHALL "\n +-[a-zA-Z]," short_options "${help}")
set(options)
foreach(option IN LISTS long_options short_options)
  string(REGEX REPLACE "[\n ,]" "" option "${option}")
  list(APPEND options "${option}")
endforeach()
list(REMOVE_DUPLICATES options)

set(missing)
foreach(option IN LISTS options)
  string(REPLACE "-" "\\-" written "${option}")
  string(FIND "${page}" "${written}" found)
  if(found EQUAL -1)
    list(APPEND missing "${option}")
  endif()
endforeach()
list(LENGTH options count)
if(count LESS 10)
  message(FATAL_ERROR "found only ${count} options in the help of ${PROGRAM}: ${options}")
endif()
if(missing)
  message(FATAL_ERROR "${PAGE} does not name these options of ${PROGRAM} --help: ${missing}")
endif()
