// After fork() the child runs the one thread that called it. The parent's other threads, the pool's workers
// among them, do not exist there, and whatever they held stays held for ever: a lock taken for a conversion
// that was under way, a pool whose workers will never take a piece. So each owner of process-wide state that
// those threads use starts it afresh in the child: fresh locks, no pool, no engine, the next large input
// making new ones.
//
// Nothing is taken before the fork (no prepare handler): taking the engine's lock there would make fork()
// wait for a conversion in another thread to end, seconds for a large file, and for ever where that thread
// waits for something the forking thread was to do. The child gets fresh objects instead, whatever state the
// old ones were left in.
#pragma once

#include <pthread.h>

#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace novrek::engine {

// Has START_AFRESH run in the child of every fork() from now on; the first call registers it, later calls
// cost a look. Call it before the state it resets is first used: a fork before that finds nothing held.
// pthread_once rather than a static's guard: glibc lets a child run a once again that a thread of its parent
// was in the middle of, where a static's guard would stay taken.
template <void (*START_AFRESH)()>
void StartAfreshInForkChildren() {
  static pthread_once_t registered = PTHREAD_ONCE_INIT;
  pthread_once(&registered, [] { pthread_atfork(nullptr, nullptr, START_AFRESH); });
}

// In the child: a process-wide lock made anew, unlocked, over the one that a thread of the parent may hold.
inline void MakeFreshLock(std::mutex& lock) { new (&lock) std::mutex; }

// In the child: keeps `object` to the end of the process and never destroys it, since its destructor would
// wait for the parent's threads. Kept where a leak check finds it.
template <class T>
void KeepUndestroyed(T object) {
  static auto* const kept = new std::vector<T>;  // only child handlers call this, one thread at a time
  kept->push_back(std::move(object));
}

}  // namespace novrek::engine
