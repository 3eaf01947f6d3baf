# Debian packages with CPack: `cpack -G DEB` in the build directory makes novrek (the programs and their manual
# pages) and libnovrek-dev (the static library, its header and its CMake package), both installing under /usr.
set(CPACK_PACKAGE_NAME novrek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(NOVREK_PACKAGE_MAINTAINER "The novrek developers <maintainers@novrek.invalid>"
  CACHE STRING "Maintainer named in the Debian packages")
set(CPACK_PACKAGE_CONTACT "${NOVREK_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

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
find_program(NOVREK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOVREK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libnovrek-dev)
set(CPACK_DEBIAN_DEVELOPMENT_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "The static library, header and CMake package of the novrek transform, for
C++ programs: English text to the transformed form and back, in memory or
file to file, on the code of the novrek programs. find_package(novrek)
gives the CMake target novrek::transform.")

include(CPack)

# Installs the packages on this machine and removes them again: only when asked for; skipped unless root.
option(NOVREK_TEST_DEB_PACKAGE "Add a test that installs the Debian packages with dpkg (needs root)" OFF)
if(NOVREK_TEST_DEB_PACKAGE AND NOVREK_BUILD_TESTS)
  add_test(NAME novrek_deb_package COMMAND ${CMAKE_CURRENT_LIST_DIR}/deb_package_check.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(novrek_deb_package PROPERTIES
    LABELS "package;deb" RUN_SERIAL ON TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
