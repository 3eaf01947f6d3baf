# Debian packages with CPack. A package build (cmake -DNOVREK_DEBIAN_PACKAGE=ON, then `cpack -G DEB` in its
# build directory) makes novrek (the programs, their manual pages and the format description) and libnovrek-dev
# (the static library, its header, its CMake and pkg-config files), both installing under /usr, each with the
# copyright file and changelog that Debian policy asks for in /usr/share/doc/<package>.
set(CPACK_PACKAGE_NAME novrek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(NOVREK_PACKAGE_MAINTAINER "The novrek developers <maintainers@novrek.invalid>"
  CACHE STRING "Maintainer named in the Debian packages")
set(CPACK_PACKAGE_CONTACT "${NOVREK_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})

set(CPACK_DEB_COMPONENT_INSTALL ON)
# The programs' install rules name no component; theirs is the main package.
set(CPACK_COMPONENTS_ALL Unspecified development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME novrek)
set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
# Each package's summary line is the project's description; these are the long descriptions under it.
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "novrek rewrites English plain-text files into a compact, fully reversible
form (common letter groups and line breaks as single code bytes, capital
marks, a few inserted spaces) that general-purpose compressors such as
gzip, bzip2, xz or zstd then pack tighter; unnovrek restores the original
byte for byte. novrekf is a second build of the compressor.")
# Depends: the shared libraries that the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libnovrek-dev)
set(CPACK_DEBIAN_DEVELOPMENT_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "The static library, header and CMake package of the novrek transform, for
C++ programs: English text to the transformed form and back, in memory or
file to file, on the code of the novrek programs. find_package(novrek)
gives the CMake target novrek::transform; pkg-config knows it as novrek.")

# A plain build links the programs statically and installs under /usr/local/lib: `cpack -G DEB` there stops
# and names the build that makes packages.
set(NOVREK_CPACK_CHECK ${CMAKE_BINARY_DIR}/novrek_cpack_check.cmake)
if(NOVREK_DEBIAN_PACKAGE)
  file(WRITE ${NOVREK_CPACK_CHECK} "# A package build: every generator may run.\n")
else()
  file(WRITE ${NOVREK_CPACK_CHECK} "\
if(CPACK_GENERATOR STREQUAL \"DEB\")
  message(FATAL_ERROR \"Debian packages come from a package build: \"
    \"cmake -S ${PROJECT_SOURCE_DIR} -B build-deb -DNOVREK_DEBIAN_PACKAGE=ON, then cpack -G DEB in build-deb\")
endif()
")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${NOVREK_CPACK_CHECK})

if(NOVREK_DEBIAN_PACKAGE)
  find_program(NOVREK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(NOVREK_FILE file)
  if(NOT NOVREK_DPKG_SHLIBDEPS OR NOT NOVREK_FILE)
    message(FATAL_ERROR "A package build needs dpkg-shlibdeps and file (Debian: apt-get install dpkg-dev file)")
  endif()
  find_program(NOVREK_GZIP gzip REQUIRED)

  # The copyright file in Debian's machine-readable form, its licence paragraph taken from LICENSE.
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
  set(NOVREK_COPYRIGHT_YEARS_AND_HOLDER "")
  set(NOVREK_LICENCE_PARAGRAPH "")
  set(in_permission_text FALSE)
  foreach(line IN LISTS licence_lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
      set(NOVREK_COPYRIGHT_YEARS_AND_HOLDER "${CMAKE_MATCH_1}")
      set(in_permission_text TRUE)
    elseif(in_permission_text)
      if(line STREQUAL "")
        string(APPEND NOVREK_LICENCE_PARAGRAPH " .\n")
      else()
        string(APPEND NOVREK_LICENCE_PARAGRAPH " ${line}\n")
      endif()
    endif()
  endforeach()
  string(REGEX REPLACE "^ \\.\n" "" NOVREK_LICENCE_PARAGRAPH "${NOVREK_LICENCE_PARAGRAPH}")
  string(REGEX REPLACE "\n$" "" NOVREK_LICENCE_PARAGRAPH "${NOVREK_LICENCE_PARAGRAPH}")
  if(NOT NOVREK_COPYRIGHT_YEARS_AND_HOLDER OR NOT NOVREK_LICENCE_PARAGRAPH)
    message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line followed by the licence text")
  endif()
  set(debian_directory ${CMAKE_BINARY_DIR}/debian)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${debian_directory}/copyright @ONLY)

  # The changelog, compressed as policy asks: -9, and -n so that no name or time makes builds differ.
  add_custom_command(OUTPUT ${debian_directory}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${debian_directory}/changelog
    COMMAND ${NOVREK_GZIP} -9 -n -f ${debian_directory}/changelog
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(novrek_debian_changelog ALL DEPENDS ${debian_directory}/changelog.gz)

  foreach(component_and_package IN ITEMS "Unspecified;novrek" "development;libnovrek-dev")
    list(GET component_and_package 0 component)
    list(GET component_and_package 1 package)
    install(FILES ${debian_directory}/copyright ${debian_directory}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

include(CPack)

# Installs the packages on this machine and removes them again: only when asked for; skipped unless root.
option(NOVREK_TEST_DEB_PACKAGE "Add a test that installs the Debian packages with dpkg (needs root)" OFF)
if(NOVREK_TEST_DEB_PACKAGE AND NOVREK_BUILD_TESTS)
  if(NOT NOVREK_DEBIAN_PACKAGE)
    message(FATAL_ERROR "NOVREK_TEST_DEB_PACKAGE needs a package build: -DNOVREK_DEBIAN_PACKAGE=ON")
  endif()
  add_test(NAME novrek_deb_package COMMAND ${CMAKE_CURRENT_LIST_DIR}/deb_package_check.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(novrek_deb_package PROPERTIES
    LABELS "package;deb" RUN_SERIAL ON TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
