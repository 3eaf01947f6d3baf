# Debian packages with CPack. A package build (cmake -DNOVREK_DEBIAN_PACKAGE=ON, then `cpack -G DEB` in its build
# directory) makes novrek (the programs, their manual pages, the bash completion of nvx and the format description),
# libnovrek1 (the shared library), libnovrek-dev (the headers, the shared library's link, the archive, the CMake and
# pkg-config files) and python3-novrek (the Python module, install component `python`), all installing under /usr, each
# with the copyright file and changelog that Debian policy asks for in /usr/share/doc/<package>. A package whose
# component this build does not install (no shared library, no Python module) is not made.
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
# Each install component and its package; the programs' install rules name no component, theirs is the main
# package. Only the components that this build installs are packaged.
set(novrek_component_packages Unspecified:novrek library:libnovrek1 development:libnovrek-dev python:python3-novrek)
get_cmake_property(novrek_installed_components COMPONENTS)
set(CPACK_COMPONENTS_ALL)
set(NOVREK_PACKAGES)
foreach(component_and_package IN LISTS novrek_component_packages)
  string(REPLACE ":" ";" component_and_package ${component_and_package})
  list(GET component_and_package 0 component)
  list(GET component_and_package 1 package)
  if(component IN_LIST novrek_installed_components)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
    list(APPEND NOVREK_PACKAGES ${package})
    string(TOUPPER ${component} upper_component)
    set(CPACK_DEBIAN_${upper_component}_PACKAGE_NAME ${package})
    set(CPACK_DEBIAN_${upper_component}_FILE_NAME DEB-DEFAULT)
  endif()
endforeach()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the shared libraries that each package's programs and libraries link, as dpkg-shlibdeps finds them,
# and the packages of the components it needs, at this version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# Each package's summary line is the project's description; these are the long descriptions under it.
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "novrek rewrites English plain-text files into a compact, fully reversible
form (common letter groups and line breaks as single code bytes, capital
marks, a few inserted spaces) that general-purpose compressors such as
gzip, bzip2, xz or zstd then pack tighter; unnovrek restores the original
byte for byte. novrekf is a second build of the compressor. nvx does both
with the command line of gzip, xz and zstd (unnvx and nvxcat restore),
file by file or as a filter, for instance for tar -I nvx.")

# The shared library: its control files are below (a package build), its Depends found at packaging time.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "The shared library of the novrek transform, for C and C++ programs and for
other languages' bindings: English text to the transformed form and back,
in memory, streamed in chunks, or file to file with the programs' own
decisions and file handling, on the code of the novrek programs.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
if(library IN_LIST CPACK_COMPONENTS_ALL)  # the .so link and the CMake package name the shared library
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
endif()
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "The headers, shared library link, static library, CMake package and
pkg-config file of the novrek transform, for C and C++ programs: the C
interface novrek/novrek.h and the C++ interface novrek/transform.h, for
English text to the transformed form and back, in memory, streamed, or
file to file. find_package(novrek) gives the CMake targets novrek::novrek
(shared) and novrek::novrek_static; pkg-config knows it as novrek.")

# The Python module is pure Python over the shared library.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_PYTHON_DEPENDS library)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "The Python module novrek over the shared library of the novrek transform,
through ctypes: transform and restore bytes, judge a text as novrek does,
convert files with the programs' decisions, stream through file objects,
and convert a corpus on a Dask cluster with python3 -m novrek.dask.")

if(NOVREK_DEBIAN_PACKAGE)
  find_program(NOVREK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(NOVREK_FILE file)
  if(NOT NOVREK_DPKG_SHLIBDEPS OR NOT NOVREK_FILE)
    message(FATAL_ERROR "A package build needs dpkg-shlibdeps and file (Debian: apt-get install dpkg-dev file)")
  endif()
endif()

# A plain build links the programs statically and installs under /usr/local/lib: `cpack -G DEB` there stops
# and names the build that makes packages.
set(NOVREK_CPACK_CHECK ${CMAKE_BINARY_DIR}/novrek_cpack_check.cmake)
if(NOVREK_DEBIAN_PACKAGE AND TARGET novrek_shared)
  # libnovrek1's Depends: what dpkg-shlibdeps finds for the built library, found as CPack finds those of the
  # other packages (in a directory with an empty debian/control).
  file(GENERATE OUTPUT ${NOVREK_CPACK_CHECK} CONTENT "# A package build: every generator may run.
if(CPACK_GENERATOR STREQUAL \"DEB\")
  set(shlibdeps_directory \"${CMAKE_BINARY_DIR}/debian/shlibdeps\")
  file(WRITE \"\${shlibdeps_directory}/debian/control\" \"\")
  execute_process(COMMAND ${NOVREK_DPKG_SHLIBDEPS} -O \"$<TARGET_FILE:novrek_shared>\"
    WORKING_DIRECTORY \"\${shlibdeps_directory}\" RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT found MATCHES \"shlibs:Depends=([^\\n]*)\")
    message(FATAL_ERROR \"dpkg-shlibdeps found no Depends for libnovrek1 (\${status}): \${errors}\")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS \"\${CMAKE_MATCH_1}\")
endif()
")
elseif(NOVREK_DEBIAN_PACKAGE)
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

  # The shared library's control files: a shlibs line, for dpkg-shlibdeps of the packages that link it, and
  # dpkg's ldconfig trigger. CPack would instead write maintainer scripts that call ldconfig wherever it looks
  # at the library itself (for its Depends or a shlibs file of its own), so it does not: the Depends come from
  # the project's CPack file above.
  file(WRITE ${debian_directory}/libnovrek1/shlibs
    "libnovrek ${PROJECT_VERSION_MAJOR} libnovrek1 (>= ${PROJECT_VERSION})\n")
  file(WRITE ${debian_directory}/libnovrek1/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${debian_directory}/libnovrek1/shlibs
    ${debian_directory}/libnovrek1/triggers)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)

  # The changelog, compressed as policy asks: -9, and -n so that no name or time makes builds differ.
  add_custom_command(OUTPUT ${debian_directory}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${debian_directory}/changelog
    COMMAND ${NOVREK_GZIP} -9 -n -f ${debian_directory}/changelog
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(novrek_debian_changelog ALL DEPENDS ${debian_directory}/changelog.gz)

  foreach(component_and_package IN LISTS novrek_component_packages)
    string(REPLACE ":" ";" component_and_package ${component_and_package})
    list(GET component_and_package 0 component)
    list(GET component_and_package 1 package)
    if(NOT component IN_LIST CPACK_COMPONENTS_ALL)
      continue()
    endif()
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
