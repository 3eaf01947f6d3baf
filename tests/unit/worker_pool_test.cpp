// The worker pool through its public interface: single calls run once each, one at a time per worker; a crew
// takes idle workers up to its capacity, before any single call, and Close waits for its members; the pool
// ends with the call it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "worker_pool.h"

namespace novrek::engine {
namespace {

// A count that threads raise and wait on.
class Counter {
 public:
  void Raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  void WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return count_ >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(WorkerPool, RunsEachCallOnceAndOnePieceAtATimeOnAWorker) {
  WorkerPool pool(4);
  ASSERT_EQ(pool.Size(), 4);
  EXPECT_EQ(pool.SingleCallsAtOnce(), 2);
  constexpr int CALLS = 200;
  std::vector<std::atomic<int>> runs(CALLS);
  std::vector<std::atomic<bool>> busy(static_cast<std::size_t>(pool.Size()));
  std::atomic<int> overlaps{0};
  std::atomic<int> out_of_range{0};
  Counter done;
  for (int i = 0; i < CALLS; ++i)
    pool.Submit([&, i](int worker) {
      if (worker < 0 || worker >= 4) {
        ++out_of_range;
      } else {
        if (busy[worker].exchange(true)) ++overlaps;
        std::this_thread::yield();
        busy[worker] = false;
      }
      ++runs[i];
      done.Raise();
    });
  done.WaitFor(CALLS);
  EXPECT_EQ(out_of_range.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  for (int i = 0; i < CALLS; ++i) EXPECT_EQ(runs[i].load(), 1) << "call " << i;
}

TEST(WorkerPool, ACrewTakesIdleWorkersUpToItsCapacity) {
  const struct {
    int pool;
    int capacity;
    int members;
  } cases[] = {
      {4, 2, 2},
      {4, 1, 1},
      {3, 3, 3},
      {3, 8, 3},  // no more than there are workers
  };
  for (const auto& c : cases) {
    WorkerPool pool(c.pool);
    ASSERT_EQ(pool.Size(), c.pool);
    std::mutex mutex;
    std::vector<int> members;
    Counter joined;
    Counter returned;
    std::atomic<bool> go{false};
    WorkerPool::Crew crew;
    crew.capacity = c.capacity;
    crew.body = [&](int member) {
      EXPECT_LT(member, c.members) << "a member beyond the crew's capacity or the pool";
      {
        std::lock_guard<std::mutex> lock(mutex);
        members.push_back(member);
      }
      joined.Raise();
      while (!go) std::this_thread::yield();
      returned.Raise();
    };
    pool.Open(crew);
    joined.WaitFor(c.members);
    if (c.pool > c.members) {
      // An idle worker takes a single call only where no crew has room: so the full crew takes no more.
      Counter call;
      pool.Submit([&](int) { call.Raise(); });
      call.WaitFor(1);
    }
    go = true;
    pool.Close(crew);
    EXPECT_EQ(returned.Count(), c.members) << "Close returned before its members";
    std::sort(members.begin(), members.end());
    std::vector<int> expected(static_cast<std::size_t>(c.members));
    for (int m = 0; m < c.members; ++m) expected[static_cast<std::size_t>(m)] = m;
    EXPECT_EQ(members, expected) << "pool " << c.pool << ", capacity " << c.capacity;
  }
}

TEST(WorkerPool, ACrewComesBeforeTheSingleCallsWaiting) {
  WorkerPool pool(2);
  std::atomic<bool> release{false};
  Counter holding;
  for (int i = 0; i < 2; ++i)
    pool.Submit([&](int) {
      holding.Raise();
      while (!release) std::this_thread::yield();
    });
  holding.WaitFor(2);  // both workers busy
  std::atomic<bool> call_ran{false};
  Counter call;
  pool.Submit([&](int) {
    call_ran = true;
    call.Raise();
  });
  std::atomic<int> members_before_call{0};
  Counter joined;
  WorkerPool::Crew crew;
  crew.capacity = 2;
  crew.body = [&](int) {
    if (!call_ran) ++members_before_call;
    joined.Raise();
  };
  pool.Open(crew);
  release = true;
  joined.WaitFor(2);
  pool.Close(crew);
  call.WaitFor(1);
  EXPECT_EQ(members_before_call.load(), 2);
}

TEST(WorkerPool, AClosedCrewTakesNoMembers) {
  WorkerPool pool(2);
  std::atomic<int> members{0};
  WorkerPool::Crew crew;
  crew.capacity = 2;
  crew.body = [&](int) { ++members; };
  pool.Open(crew);
  pool.Close(crew);
  const int at_close = members.load();
  Counter calls;  // the two workers, idle again, run these only once they have looked at every crew
  for (int i = 0; i < 8; ++i) pool.Submit([&](int) { calls.Raise(); });
  calls.WaitFor(8);
  EXPECT_EQ(members.load(), at_close);
}

TEST(WorkerPool, EndsOnlyOnceTheCallItRunsHasReturned) {
  auto pool = std::make_unique<WorkerPool>(2);
  std::atomic<bool> release{false};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> destroyed_before_return{false};
  Counter started;
  pool->Submit([&](int) {
    started.Raise();
    while (!release) std::this_thread::yield();
    destroyed_before_return = destroyed.load();
  });
  started.WaitFor(1);
  Counter ending;
  std::thread ender([&] {
    ending.Raise();
    pool.reset();
    destroyed = true;
  });
  ending.WaitFor(1);
  // Gives the destructor time to get in, where a pool that did not wait for its workers would return.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  ender.join();
  EXPECT_FALSE(destroyed_before_return.load());
}

}  // namespace
}  // namespace novrek::engine
