// The process's workers: threads on small fixed stacks that take the work handed to them, one piece at a time.
// A piece is either a single call (one file of a batch) or a place in a crew: the workers of one large file's
// conversion or counting, which every idle worker joins until the crew is full or closed. A crew comes before
// single calls, since its file is the one the console waits for.
//
// One pool per process: a batch, the engine and its counting crew all take SharedPool(ThreadsSet()), and a
// crew's capacity says how many of its workers one file takes (the engine's crew leaves the writer a core).
//
// Why a crew always gets two members: a file's conversion needs two (the task on the file's path may wait for
// the next task's head, which needs a worker of its own). The pool starts two workers more than the thread
// count, and a batch keeps at most SingleCallsAtOnce() single calls in flight, two fewer than the pool's size;
// since the engine's crew is opened on that same pool, whatever those calls do (one of them may be the crew's
// own writer, others may wait for the engine), two workers are always free to join.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "thread_count.h"
#include "worker_threads.h"

namespace novrek::engine {

// A pool's workers are numbered below this: two more than the most threads that may be set.
constexpr int WORKER_INDEX_LIMIT = THREADS_MAX + 2;

class WorkerPool {
 public:
  // A crew: body(member) runs on up to `capacity` workers, the members numbered 0, 1, ... as they join.
  struct Crew {
    std::function<void(int member)> body;
    int capacity = 0;
    // Under the pool's mutex.
    int joined = 0;
    int running = 0;
    bool open = false;
  };

  // Starts up to `size` workers; fewer where the process may start no more threads (Size() says).
  explicit WorkerPool(int size);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Size() const { return threads_.Count(); }
  // The single calls a batch may have in flight: two workers stay free for a crew.
  int SingleCallsAtOnce() const { return Size() - 2; }

  // Runs work(worker) once, on the next idle worker; `worker` (0 to Size() - 1) tells the workers apart, and
  // one worker runs one piece at a time.
  // Throws std::bad_alloc, with nothing queued, where the call cannot be queued.
  void Submit(std::function<void(int worker)> work);
  // Lets idle workers join `crew` (which stays where it is until Close returns).
  // Throws std::bad_alloc, with the crew left closed, where it cannot be listed.
  void Open(Crew& crew);
  // No worker joins `crew` any more; returns once every member has returned from its body.
  void Close(Crew& crew);

 private:
  void Work(int worker);
  // Under the mutex: the open crew with room, or null.
  Crew* CrewWithRoom();

  // The calls waiting for a worker, the open crews and the end: under the mutex.
  std::mutex mutex_;
  std::condition_variable work_cv_;  // idle workers: a call or a crew to join, or the end
  std::condition_variable crew_cv_;  // closers: a member returned
  std::deque<std::function<void(int)>> calls_;
  std::deque<Crew*> crews_;
  bool stopping_ = false;
  WorkerThreads threads_;
};

// The process's pool for `threads` converting threads (ThreadsSet()): two workers more. Made at its first use
// and kept while the thread count stays the same. A changed count (a test's, or the library's, which changes
// it between conversions: the engine is made anew then) makes a new one; the old one is never ended under a
// running user, it lives on with its last one.
std::shared_ptr<WorkerPool> SharedPool(int threads);

}  // namespace novrek::engine
