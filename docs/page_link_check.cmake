# Checks a manual page that is a symbolic link to another page: the link resolves, and the NAME section of the
# page it reaches lists the link's name (unnvx.1.gz must be named in nvx.1's NAME).
# Usage: cmake -DLINK=BUILD/docs/unnvx.1.gz -DPAGE=SOURCE/docs/nvx.1 -P page_link_check.cmake
cmake_minimum_required(VERSION 3.16)
if(NOT IS_SYMLINK "${LINK}")
  message(FATAL_ERROR "${LINK} is not a symbolic link")
endif()
if(NOT EXISTS "${LINK}")
  file(READ_SYMLINK "${LINK}" target)
  message(FATAL_ERROR "${LINK} points to ${target}, which does not exist")
endif()

get_filename_component(link_name "${LINK}" NAME)
string(REGEX REPLACE "\\.[0-9]+(\\.gz)?$" "" program "${link_name}")
file(READ "${PAGE}" page)
if(NOT page MATCHES "\n\\.SH NAME\n([^\n]*)")
  message(FATAL_ERROR "${PAGE} has no NAME section")
endif()
# The names are the comma-separated words before the \- of the section's first line.
string(REGEX REPLACE " *\\\\-.*" "" names "${CMAKE_MATCH_1}")
string(REPLACE ", " ";" names "${names}")
if(NOT program IN_LIST names)
  message(FATAL_ERROR "${PAGE} names ${names} in its NAME section, not ${program}")
endif()
