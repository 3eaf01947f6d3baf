// The chunked engine inside: its parts (the chunk ring with its reads, the task table, the ordered writer, a
// crew of workers from the pool) and the one lock and the waits that tie them together.
//
// Who waits for whom, and why nothing waits for ever:
//  - The writer follows the file's path: the task it writes ("current") is the exact conversion of the file
//    up to where it stitches. A task that the path goes past without a stitch is cancelled at once; a task that
//    is waited for has always been started, since tasks start in chunk order and the cancelled ones give their
//    worker and slot back.
//  - A conversion's crew always gets two workers (worker_pool.h): the task on the file's path may wait for the
//    next task's head, and that task needs a worker of its own.
//  - Before a task waits for anything (a chunk, room in its ring), it ends its head: nobody waits for the head
//    of a task that waits.
//  - A chunk stays in the ring while a running task may still read it; the current task reads the lowest
//    chunk of all, so the chunks after it always have room. Reads are claimed in order, one read of a group of
//    chunks at a time, by any worker that needs a chunk of a group not yet read, or that has no task to start
//    and finds room for the next group, or (a file's, when no worker is idle) by a task past its head. A
//    file's groups may be read by several workers at once; a stream's only by one at a time, which keeps its
//    reads in order.
//  - Each kind of wait is woken by what it waits for: a task waiting for a chunk when the chunk's group has
//    been read, when the next group finds room (it may read it), when it is cancelled, and at the end; an idle
//    member by a piece of work it may take (WakeStarter), one member per piece (the writer owes the wakes of
//    its passes and counts and makes them, one for several, at the latest before it waits, so none is owed
//    while it sleeps); a task waiting for another task's head when that head ends, when either is cancelled,
//    and when a read finds the end of the data (no task may start past it); a task waiting for room in its
//    ring by the writer's raise of `consumed`, and the writer by a raise of `produced` on its task. A task raises
//    `produced` without the lock; the writer raises `consumed` under it, where a task that waits for room looks
//    and says that it waits; the writer, after it says that it waits through writer_waiting_, looks again at
//    `produced`; so no raise goes unseen.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "chunk_ring.h"
#include "chunked_engine.h"
#include "task_table.h"
#include "worker_pool.h"

namespace novrek::engine {

// How a task ended: at the end of data, or stitched at input `position` to task `target`, whose output from
// `target_offset` and whose reads past the end from its `target_empty_reads`-th follow this task's first
// `output_end` bytes.
struct TaskEnd {
  bool end_of_data;
  uint64_t position;
  uint64_t output_end;
  uint64_t target;
  uint64_t target_offset;
  int target_empty_reads;
};

class Engine {
 public:
  // A crew of up to `members` workers of `pool`. Throws std::bad_alloc where its buffers cannot be had.
  Engine(const Settings& settings, int members, std::shared_ptr<WorkerPool> pool);

  BodyResult Convert(Job& job, const RingInput& input, ByteSink& output, const uint8_t* prefix,
                     std::size_t prefix_size, ProgressDisplay* display, int64_t progress_base);
  int64_t Count(const PositionalSource& input, int64_t limit, ChunkCounter count, void* context, int& read_error);
  // Whether a conversion's crew gets its two workers.
  bool Runs() const { return pool_->Size() >= 2; }

  // Called by tasks, from their workers.
  bool NextChunk(ChunkStream& stream);
  void WriteRing(RingSink& sink, const uint8_t* data, std::size_t size);
  // Waits, under the lock, until the slot's ring has room; false once the task's work is no longer needed.
  bool WaitForRoom(Slot& slot);
  long TargetRecords(Task& task, uint64_t target, void* buffer);
  void PassedTarget(Task& task, uint64_t target);
  void FinishHead(Task& task);
  void RecordEnd(Task& task, const TaskEnd& end);

 private:
  friend class OrderedWriter;

  // A crew member: starts tasks, or reads ahead, until the file is over.
  void Member(int member);
  void ConvertTask(int member, Slot& slot);
  // The workers that convert a file for `job`.
  int CrewFor(const Job& job) const;
  // Reads the next group if it is not beyond the one holding `chunk` and its room in the ring is free.
  // Unlocks around the read. False when nothing could be read.
  bool ReadUpTo(std::unique_lock<std::mutex>& lock, uint64_t chunk);
  bool NextGroupHasRoom() const { return !failed_ && ring_.MayClaim(ANY_CHUNK, tasks_.NeededFrom()); }
  void Release(Slot& slot);
  void PassBelow(uint64_t limit);
  void CancelAll();

  // Each kind of wait has its own condition, woken only when somebody waits on it.
  void WakeWriter() {
    if (writer_waiting_.load(std::memory_order_relaxed)) writer_cv_.notify_one();
  }
  // One idle member, where one would find work: a task to start or a group to read. A member that takes work
  // wakes the next the same way, so each piece of work wakes one member, never all of them at once.
  void WakeStarter() {
    if (writer_defers_starts_) {
      ++starts_owed_;
      return;
    }
    if (idle_members_ > 0 && MemberHasWork()) start_cv_.notify_one();
  }
  bool MemberHasWork() const { return !failed_ && (tasks_.MayStart(ring_.TotalChunks()) || NextGroupHasRoom()); }
  void WakeInputWaiters() {
    if (input_waiters_ > 0) input_cv_.notify_all();
  }
  void WakeHeadWaiters() {
    if (head_waiters_ > 0) head_cv_.notify_all();
  }
  void WakeEveryone();
  // A chunk may have been released: its room may take the next read. Only then do the waiting tasks and an
  // idle worker look; the tasks waiting for a chunk that is being read are woken when it is ready.
  void RoomMayBeFree() {
    if (!NextGroupHasRoom()) return;
    WakeInputWaiters();
    WakeStarter();  // to read it ahead
  }

  const Settings settings_;
  const std::shared_ptr<WorkerPool> pool_;
  const int members_;  // a crew's workers at most
  const std::size_t ring_size_;
  const std::size_t write_min_;
  const std::size_t record_capacity_;  // head records per slot, of RECORD_SIZE_MAX bytes
  // Written by the writer under the lock at a file's start, and by the readers (ReadUpTo) and the writer
  // (CountLengths) under the lock; a claimed group's bytes by its reader alone.
  ChunkRing ring_;
  // Under the lock; the fields of each slot say who writes them.
  TaskTable tasks_;
  // A crew member's own: its converter and a copy of a target's head records.
  std::vector<std::unique_ptr<uint8_t[]>> scratch_;

  std::mutex mutex_;
  std::condition_variable start_cv_;   // idle members, for a task to start or a group to read
  std::condition_variable input_cv_;   // tasks, for a chunk
  std::condition_variable head_cv_;    // tasks, for another task's head
  std::condition_variable writer_cv_;  // the writer, for output, an end, or a read
  // Under the lock: who waits, so that the wake-ups go only where somebody waits.
  int input_waiters_ = 0;
  int idle_members_ = 0;
  int head_waiters_ = 0;
  // Set and cleared by the writer under the lock; tasks also read it without the lock, to wake it (WriteRing).
  std::atomic<bool> writer_waiting_{false};
  // The writer's own, under the lock. With every member idle but the tasks far ahead of the writer, each slot
  // it frees would cost it a wake-up (tens of microseconds on a virtual machine): while it passes from task to
  // task it counts the wake-ups it owes instead, and wakes one member for several of them, or before it waits.
  bool writer_defers_starts_ = false;
  int starts_owed_ = 0;
  // While it lives, on the writer's thread under the lock, the wake-ups that WakeStarter is asked for are owed.
  class OwedStarts {
   public:
    explicit OwedStarts(Engine& engine) : engine_(engine) { engine_.writer_defers_starts_ = true; }
    ~OwedStarts() { engine_.writer_defers_starts_ = false; }
    OwedStarts(const OwedStarts&) = delete;
    OwedStarts& operator=(const OwedStarts&) = delete;

   private:
    Engine& engine_;
  };

  // The file at hand, under the lock: set by the writer at its start; `failed` and `read_error` by whoever
  // meets the failure, `current_task` by the writer.
  Job* job_ = nullptr;
  bool over_ = false;
  bool failed_ = false;
  int read_error_ = 0;
  uint64_t current_task_ = 0;
};

}  // namespace novrek::engine
