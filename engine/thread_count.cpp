// NOVREK_THREADS: digits only, at least 1; anything else falls back to the default with a warning.
#include "thread_count.h"

#include <unistd.h>

#include <cstdlib>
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

void WriteIgnoredValueWarning(Console& console, const char* value, int threads) {
  console.Write("NOVREK_THREADS=");
  console.WriteEscaped(value);
  console.Write(" ignored: not a positive integer; using ");
  console.Write(std::to_string(threads));
  console.Write(" threads");
  console.EndLine();
}

int ThreadCount(std::FILE* warnings) {
  static const int count = [warnings] {
    const char* value = std::getenv("NOVREK_THREADS");
    bool ignored = false;
    const int n = ThreadCountFor(value, sysconf(_SC_NPROCESSORS_ONLN), ignored);
    if (ignored && warnings != nullptr) {
      // Composed first, so that the line reaches an unbuffered stream in one write.
      std::string line;
      Console composed(&line);
      WriteIgnoredValueWarning(composed, value, n);
      Console console(warnings);
      console.Write(line);
      console.Flush();
    }
    return n;
  }();
  return count;
}

}  // namespace novrek::engine
