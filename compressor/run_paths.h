// Whether the runs have their x86-64 paths beside the portable ones (the vector passes, and the walk's step in
// assembly): on x86-64 with GCC or Clang, unless the build asks for the portable paths alone
// (NOVREK_SIMD=OFF). The tests run every path a build has against the portable one.
#pragma once

#if defined(NOVREK_SIMD) && defined(__x86_64__) && defined(__GNUC__)
#define NOVREK_X86_RUN_PATHS 1
#else
#define NOVREK_X86_RUN_PATHS 0
#endif
