/*
 * Starts numbered pthreads that share one body, each finding its number through its own entry in
 * starts_, and joins them.
 */
#include "worker_threads.h"

namespace novrek::engine {

int WorkerThreads::Start(int count, std::function<void(int worker)> body) {
  body_ = std::move(body);
  starts_.reserve(static_cast<std::size_t>(count));  // never moved while threads read it
  threads_.reserve(static_cast<std::size_t>(count));
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return 0;
  pthread_attr_setstacksize(&attributes, WORKER_STACK);
  for (int w = 0; w < count; ++w) {
    starts_.push_back({this, w});
    pthread_t thread;
    // If the third start fails, Count() is 2 and the workers are 0 and 1.
    if (pthread_create(&thread, &attributes, Run, &starts_.back()) != 0) break;
    threads_.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  return Count();
}

void WorkerThreads::Join() {
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  // Lets Join run again, as the destructor does, without joining a thread twice.
  threads_.clear();
}

void* WorkerThreads::Run(void* starting) {
  const Starting& start = *static_cast<const Starting*>(starting);
  start.self->body_(start.worker);
  return nullptr;
}

}  // namespace novrek::engine
