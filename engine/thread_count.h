// How many threads convert one file: the count the library was told to use, else NOVREK_THREADS, else one per
// core the process may run on.
#pragma once

#include <cstdio>
#include <string>

namespace novrek {
class Console;
}  // namespace novrek

namespace novrek::engine {

constexpr int DEFAULT_THREADS_MAX = 16;
// An explicit NOVREK_THREADS above this is taken as this: every thread has fixed buffers of its own.
constexpr int THREADS_MAX = 64;

// The cores a cgroup v2 `cpu.max` line ("QUOTA PERIOD", or "max PERIOD") allows, rounded up; 0 for no limit.
long CoresOfQuota(const std::string& cpu_max);

// The cores this process may run on: the online ones, fewer where its CPU affinity or the CPU quota of its
// cgroup (or of one above it) allows fewer.
long AvailableCores();

// The thread count for `value` (the variable's text, or null when unset) on a machine with `online_cores`.
// A value that is not a positive integer is ignored: `ignored` is set and the default returned.
int ThreadCountFor(const char* value, long online_cores, bool& ignored);

// The line that tells that `value` was ignored and `threads` are used instead, its control bytes escaped so that
// the variable cannot drive the terminal.
void WriteIgnoredValueWarning(Console& console, const char* value, int threads);

// The count set by SetThreadCount, else NOVREK_THREADS, read once for the process (a value that is ignored gets
// one line on `warnings`; later calls return the same count).
int ThreadCount(std::FILE* warnings = stderr);
// Whether SetThreadCount or NOVREK_THREADS (a positive integer) chose that count, rather than the default.
bool ThreadCountChosen();

// The count from now on in place of NOVREK_THREADS (the library's novrek_set_threads; the programs never set
// one): `threads` from 1 on, above THREADS_MAX taken as it; 0 goes back to NOVREK_THREADS or the default. Any
// thread may call it at any time, during a conversion too: that one keeps its crew, and the next one that the
// engine starts takes the new count (chunked_engine.h). A child of fork() keeps the count of its parent.
void SetThreadCount(int threads);

}  // namespace novrek::engine
