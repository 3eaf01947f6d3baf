// How many threads convert one file: NOVREK_THREADS, or one per core the process may run on.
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

// Reads NOVREK_THREADS once for the process; a value that is ignored gets one line on `warnings`. Later calls
// return the same count.
int ThreadCount(std::FILE* warnings = stderr);
// Whether NOVREK_THREADS chose that count (a positive integer), rather than the default.
bool ThreadCountChosen();

}  // namespace novrek::engine
