#include "worker_pool.h"

#include <algorithm>
#include <utility>

#include "fork_child.h"

namespace novrek::engine {

WorkerPool::WorkerPool(int size) {
  threads_.Start(size, [this](int worker) { Work(worker); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  // Pieces already running are finished first; calls still queued are dropped, since Work looks at
  // stopping_ before it takes one.
  threads_.Join();
}

void WorkerPool::Submit(std::function<void(int worker)> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(work));
  }
  work_cv_.notify_one();
}

void WorkerPool::Open(Crew& crew) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    crews_.push_back(&crew);  // first: where it throws, nothing is changed
    crew.joined = crew.running = 0;
    crew.open = true;
  }
  work_cv_.notify_all();
}

void WorkerPool::Close(Crew& crew) {
  std::unique_lock<std::mutex> lock(mutex_);
  crew.open = false;
  for (auto it = crews_.begin(); it != crews_.end(); ++it)
    if (*it == &crew) {
      crews_.erase(it);
      break;
    }
  crew_cv_.wait(lock, [&] { return crew.running == 0; });
}

WorkerPool::Crew* WorkerPool::CrewWithRoom() {
  for (Crew* crew : crews_)
    if (crew->open && crew->joined < crew->capacity) return crew;
  return nullptr;
}

void WorkerPool::Work(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Crew* crew = nullptr;
    // The predicate also picks the crew, under the same lock that counts the worker in below, so
    // two workers cannot take one place.
    work_cv_.wait(lock, [&] { return stopping_ || (crew = CrewWithRoom()) != nullptr || !calls_.empty(); });
    if (stopping_) return;
    if (crew != nullptr) {
      // Does not fall when a body returns: with capacity 3 the members are 0, 1 and 2, and no
      // fourth joins.
      const int member = crew->joined++;
      ++crew->running;
      lock.unlock();
      crew->body(member);
      lock.lock();
      if (--crew->running == 0) crew_cv_.notify_all();
      continue;
    }
    std::function<void(int)> call = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    call(worker);
    lock.lock();
  }
}

namespace {

// The process's pool, and the thread count it was made for.
std::mutex g_pool_mutex;
std::shared_ptr<WorkerPool> g_pool;
int g_pool_threads = 0;

// In a fork's child: the parent's workers are gone, so the next user makes a pool of the child's own.
void ForgetParentPool() {
  MakeFreshLock(g_pool_mutex);
  KeepUndestroyed(std::move(g_pool));  // leaves g_pool empty
  g_pool_threads = 0;
}

}  // namespace

std::shared_ptr<WorkerPool> SharedPool(int threads) {
  StartAfreshInForkChildren<ForgetParentPool>();
  std::lock_guard<std::mutex> lock(g_pool_mutex);
  if (!g_pool || g_pool_threads != threads) {
    g_pool.reset();  // its workers end once its last user lets it go
    g_pool = std::make_shared<WorkerPool>(std::min(threads, THREADS_MAX) + 2);
    g_pool_threads = threads;
  }
  return g_pool;
}

}  // namespace novrek::engine
