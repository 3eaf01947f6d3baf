// NOVREK_THREADS: digits only, at least 1; anything else falls back to the default with a warning. The default
// is one thread per core this process may run on: its CPU affinity, and a CPU quota of its cgroup. A count set
// through the library stands in for both while it is set.
#include "thread_count.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "console.h"

namespace novrek::engine {

int ThreadCountFor(const char* value, long online_cores, bool& ignored) {
  ignored = false;
  const int fallback = online_cores < 1 ? 1 : online_cores > DEFAULT_THREADS_MAX ? DEFAULT_THREADS_MAX
                                                                                : static_cast<int>(online_cores);
  if (value == nullptr) return fallback;
  long count = 0;
  const char* c = value;
  for (; *c >= '0' && *c <= '9'; ++c)
    if (count <= THREADS_MAX) count = count * 10 + (*c - '0');
  if (c == value || *c != '\0' || count < 1) {
    ignored = true;
    return fallback;
  }
  return count > THREADS_MAX ? THREADS_MAX : static_cast<int>(count);
}

long CoresOfQuota(const std::string& cpu_max) {
  // "max 100000" sets no limit; "150000 100000" allows 1.5 cores, which takes two threads.
  long long quota = 0, period = 0;
  char extra = 0;
  if (std::sscanf(cpu_max.c_str(), "%lld %lld %c", &quota, &period, &extra) != 2 || quota <= 0 || period <= 0)
    return 0;
  const long long cores = (quota + period - 1) / period;
  return cores > THREADS_MAX ? THREADS_MAX : static_cast<long>(cores);
}

namespace {

// A small file of the kernel's, whole (empty where it cannot be read). Read through the C library's streams,
// which the programs hold anyway, rather than the C++ ones, whose locale machinery would be linked in and
// paged in for these two files alone.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 20);)
    text.append(buffer, got);
  std::fclose(file);
  return text;
}

// The first line of `text`, without its line feed.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The cgroup v2 path of this process ("0::/user.slice/..."), or empty where there is none.
std::string OwnCgroup() {
  const std::string lines = ReadSmallFile("/proc/self/cgroup");
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = std::min(lines.find('\n', at), lines.size());
    if (lines.compare(at, 3, "0::") == 0) return lines.substr(at + 3, end - at - 3);
    at = end + 1;
  }
  return {};
}

// The tightest quota of this process's cgroup and the cgroups above it, 0 where none sets one.
long CoresOfCgroupQuota() {
  std::string group = OwnCgroup();
  if (group.empty() || group[0] != '/') return 0;
  long cores = 0;
  for (;;) {
    const std::string cpu_max = ReadSmallFile("/sys/fs/cgroup" + (group == "/" ? std::string() : group) + "/cpu.max");
    if (!cpu_max.empty()) {
      const long limit = CoresOfQuota(FirstLine(cpu_max));
      if (limit > 0 && (cores == 0 || limit < cores)) cores = limit;
    }
    if (group == "/") return cores;
    const std::size_t slash = group.rfind('/');
    group = slash == 0 ? "/" : group.substr(0, slash);
  }
}

}  // namespace

long AvailableCores() {
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) cores = CPU_COUNT(&allowed);
  const long quota = CoresOfCgroupQuota();
  if (quota > 0 && quota < cores) cores = quota;
  return cores;
}

void WriteIgnoredValueWarning(Console& console, const char* value, int threads) {
  console.Write("NOVREK_THREADS=");
  console.WriteEscaped(value);
  console.Write(" ignored: not a positive integer; using ");
  console.Write(std::to_string(threads));
  console.Write(" threads");
  console.EndLine();
}

namespace {

struct ThreadChoice {
  int count;
  bool chosen;  // by NOVREK_THREADS
};

// Read once, by the first call, which warns on its own stream. Through pthread_once rather than a static's
// guard: a fork's child reads the variable anew where a thread of its parent was in the middle of it, where a
// guard would stay taken for ever.
pthread_once_t g_choice_once = PTHREAD_ONCE_INIT;
ThreadChoice g_choice;
thread_local std::FILE* t_warnings = nullptr;  // the stream of this thread's call

// Never throws: an exception out of pthread_once may leave it taken for ever (as some runtimes keep it), so
// where memory runs out the cores are not counted (one thread, the surest choice then) and no warning is
// written.
void ReadChoice() {
  const char* value = std::getenv("NOVREK_THREADS");
  long cores = 1;
  try {
    cores = AvailableCores();  // reads the cgroup's quota into strings
  } catch (const std::bad_alloc&) {
  }
  bool ignored = false;
  const int n = ThreadCountFor(value, cores, ignored);
  if (ignored && t_warnings != nullptr) {
    try {
      // Composed first, so that the line reaches an unbuffered stream in one write.
      std::string line;
      Console composed(&line);
      WriteIgnoredValueWarning(composed, value, n);
      Console console(t_warnings);
      console.Write(line);
      console.Flush();
    } catch (const std::bad_alloc&) {
    }
  }
  g_choice = ThreadChoice{n, value != nullptr && !ignored};
}

const ThreadChoice& Choice(std::FILE* warnings) {
  t_warnings = warnings;
  pthread_once(&g_choice_once, ReadChoice);
  return g_choice;
}

// SetThreadCount's count, 0 while none is set. A lone value that nothing else depends on: relaxed loads and
// stores, no lock that a fork's child could find taken.
std::atomic<int> g_set_count{0};

}  // namespace

int ThreadCount(std::FILE* warnings) {
  const int set = g_set_count.load(std::memory_order_relaxed);
  return set > 0 ? set : Choice(warnings).count;
}

bool ThreadCountChosen() { return g_set_count.load(std::memory_order_relaxed) > 0 || Choice(stderr).chosen; }

void SetThreadCount(int threads) { g_set_count.store(std::clamp(threads, 0, THREADS_MAX), std::memory_order_relaxed); }

}  // namespace novrek::engine
