// Worker threads on small stacks of a fixed size, as many as the process may start: a task limit, or no room
// for another stack, just ends the starts.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace novrek::engine {

// A worker's stack: workers keep their large state in the heap, so a few frames of the conversions are all
// it holds; 1 MiB leaves room for a sanitizer's larger frames. The default (8 MiB each, from the stack limit)
// would take 128 MiB of address space for 16 workers.
constexpr std::size_t WORKER_STACK = 1 << 20;

class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() { Join(); }

  // Starts up to `count` threads, each running body(worker) with worker 0, 1, ...; returns how many started.
  int Start(int count, std::function<void(int worker)> body);
  // Waits for every started thread to return.
  void Join();
  int Count() const { return static_cast<int>(threads_.size()); }

 private:
  struct Starting {
    WorkerThreads* self;
    int worker;
  };
  static void* Run(void* starting);

  std::function<void(int)> body_;
  std::vector<Starting> starts_;
  std::vector<pthread_t> threads_;
};

}  // namespace novrek::engine
