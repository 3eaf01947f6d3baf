// The chunked engine inside: its parts (the chunk ring with its reads, the task table, the ordered writer, a
// crew of workers from the pool) and the one lock and the waits that tie them together. Each field says who
// writes it, who reads it and under what; chunk_ring.h and task_table.h do the same for theirs.
//
// Who waits for whom, and why nothing waits for ever:
//  - The writer follows the file's path: the task it writes ("current") is the exact conversion of the file
//    up to where it stitches. A task that the path goes past without a stitch is cancelled at once; a task that
//    is waited for has always been started, since tasks start in chunk order and the cancelled ones give their
//    worker and slot back.
//  - A conversion's crew always gets two workers (worker_pool.h): the task on the file's path may wait for the
//    next task's head, and that task needs a worker of its own.
//  - Before a task waits for anything (a chunk beyond its head's reach, room in its ring), it ends its head:
//    nobody waits for the head of a task that waits.
//  - A chunk stays in the ring while a running task may still read it; the current task reads the lowest
//    chunk of all, so the chunks after it always have room. Reads are claimed in order, one read of a group of
//    chunks at a time, by any worker that needs a chunk of a group not yet read, or that has no task to start
//    and finds room for the next group, or (a file's, when no worker is idle) by a task past its head. A
//    file's groups may be read by several workers at once; a stream's only by one at a time, which keeps its
//    reads in order.
//  - Each kind of wait is woken by what it waits for:
//     a task waiting for a chunk (input_cv_): when the chunk's group has been read, when the next group finds
//       room (it may read it), when the task is cancelled, and at the file's end;
//     an idle member (start_cv_): by a piece of work it may take (WakeStarter), one member per piece; the
//       writer owes the wakes of its moves along the path and of its counts, and makes them, one for several,
//       at the latest before it waits, so none is owed while it sleeps;
//     a task waiting for another task's head (head_cv_): when that head ends, when either task is cancelled,
//       and when a read finds the end of the data (no task starts past it);
//     a task waiting for room in its ring (its slot's ring_cv): by the writer's raise of `consumed`, a cancel,
//       and the file's end;
//     the writer (writer_cv_): by a raise of `produced` on its task of at least a large write's worth, a
//       task that waits for room, a task's end, a read, a failure.
//  - The handshake of a slot's ring, where the two sides take no common lock for every copy:
//     the task copies above `produced` and raises it without the lock (WriteRing); if it finds no room, it
//       takes the lock, looks again and says that it waits (producer_waiting) before it waits (WaitForRoom);
//     the writer raises `consumed` only under the lock (RaiseConsumed), and wakes a task that said it waits;
//       so a raise either comes before the task's look under the lock, or finds it waiting;
//     the writer says that it waits (writer_waiting_, seq_cst) and then looks at `produced` before it waits
//       (WaitForWriterWork); the task raises `produced` (seq_cst) and then looks at writer_waiting_: so one of
//       the two sees the other, and a task that sees the writer waiting wakes it under the lock.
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
// `output_end` bytes. `empty_reads`: the task's own reads past the end of data.
struct TaskEnd {
  bool end_of_data;
  uint64_t position;
  uint64_t output_end;
  uint64_t target;
  uint64_t target_offset;
  int target_empty_reads;
  int empty_reads;
};

// A ready chunk's bytes in the ring, as FetchChunk hands them to a task; `data` null where there are none.
struct ChunkBytes {
  const uint8_t* data = nullptr;
  std::size_t length = 0;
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

  // Called by a task, from its worker, without the lock; each takes it.
  // Moves the task of `slot` to chunk `chunk` (`moved_on`: it leaves the chunk before), waiting until the
  // chunk is read; no bytes where the data ends before it or the task's work is not needed.
  ChunkBytes FetchChunk(Slot& slot, uint64_t chunk, bool moved_on);
  // Copies into the slot's ring, waiting for room where it is full; takes the lock only to wait or to wake
  // the writer.
  void WriteRing(Slot& slot, const uint8_t* data, std::size_t size);
  TargetHead TargetRecords(Slot& slot, uint64_t target, void* buffer, std::size_t record_size);
  void MissedTarget(Slot& slot, uint64_t target);
  void FinishHead(Slot& slot);
  void RecordEnd(Slot& slot, const TaskEnd& end);

  // Called by the writer (ordered_writer.h), on the caller's thread, under the lock.
  bool Failed() const { return failed_; }
  void FailWrite() { failed_ = true; }
  int ReadError() const { return read_error_; }
  std::size_t RingSize() const { return ring_size_; }
  std::size_t WriteMin() const { return write_min_; }
  // The task on the file's path, and any task in a slot; null where it has not started or has been released.
  Slot* CurrentSlot() { return tasks_.Find(current_task_); }
  Slot* FindTask(uint64_t task) { return tasks_.Find(task); }
  void CancelAll();
  bool AnyTaskRunning() const { return tasks_.AnyRunning(); }
  // Adds the lengths of the chunks read since the last call to `bytes`, which releases their room for the
  // next read. Returns whether there were any.
  bool CountLengths(uint64_t& bytes);
  bool AllCounted() const { return ring_.AllCounted(); }
  // The writer's output of `slot` is out up to `consumed`: raises the slot's `consumed`, and wakes its task if
  // it waits for room.
  void RaiseConsumed(Slot& slot, uint64_t consumed);
  // The task of `from` stitched and its output is out: the path goes on to the task it stitched to.
  void MovePath(Slot& from);
  // The task of `last` ended the data and its output is out: every task is cancelled and has ended on return.
  void EndPath(std::unique_lock<std::mutex>& lock, Slot& last);
  // Wakes one member for the starts owed (WakeStarter), once at least `least` are owed.
  void WakeOwedStarts(int least);
  // Waits for anything the writer's loop may do: output of the current task, a task's end, a read, a failure.
  void WaitForWriterWork(std::unique_lock<std::mutex>& lock);

 private:
  // A crew member: starts tasks, or reads ahead, until the file is over.
  void Member(int member);
  void ConvertTask(int member, Slot& slot);
  // The workers that convert a file for `job`.
  int CrewFor(const Job& job) const;
  // Reads the next group if it is not beyond the one holding `chunk` and its room in the ring is free.
  // Unlocks around the read. False when nothing could be read.
  bool ReadUpTo(std::unique_lock<std::mutex>& lock, uint64_t chunk);
  bool NextGroupHasRoom() const { return !failed_ && ring_.MayClaim(ANY_CHUNK, tasks_.NeededFrom()); }
  // Waits, under the lock, until the slot's ring has room; false where the task's work is not needed.
  bool WaitForRoom(Slot& slot);
  void Release(Slot& slot);
  // The path went past the tasks below `limit` (TaskTable::DropBelow), and what that frees is woken.
  void DropBelow(uint64_t limit);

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

  // Fixed at construction.
  const Settings settings_;
  const std::shared_ptr<WorkerPool> pool_;
  const int members_;  // a crew's workers at most
  const std::size_t ring_size_;
  const std::size_t write_min_;
  const std::size_t record_capacity_;  // head records per slot, of RECORD_SIZE_MAX bytes
  // Under the lock; chunk_ring.h says who writes each of its fields.
  ChunkRing ring_;
  // Under the lock; task_table.h says who writes each field of a slot.
  TaskTable tasks_;
  // Member m's own, without the lock: its converter and a copy of a target's head records.
  std::vector<std::unique_ptr<uint8_t[]>> scratch_;

  std::mutex mutex_;
  std::condition_variable start_cv_;   // idle members, for a task to start or a group to read
  std::condition_variable input_cv_;   // tasks, for a chunk
  std::condition_variable head_cv_;    // tasks, for another task's head
  std::condition_variable writer_cv_;  // the writer, for output, an end, or a read
  // Under the lock: who waits, so that the wake-ups go only where somebody waits. Each is raised and lowered
  // by the waiter itself around its wait, and read by whoever wakes.
  int input_waiters_ = 0;
  int idle_members_ = 0;
  int head_waiters_ = 0;
  // The writer waits. Set and cleared by the writer under the lock; read by the tasks without the lock, to
  // wake it (WriteRing), and by the wakers under it.
  std::atomic<bool> writer_waiting_{false};
  // The writer's, under the lock. With every member idle but the tasks far ahead of the writer, each slot it
  // frees would cost it a wake-up: while it moves from task to task it counts the wake-ups it owes instead, and
  // wakes one member for several of them, or before it waits. Only the writer's thread finds
  // writer_defers_starts_ set, since it is set only while the writer holds the lock.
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

  // The file at hand, under the lock.
  // Set by the writer at the file's start, before the crew opens; read by the members without the lock.
  Job* job_ = nullptr;
  // Set by the writer at the file's end; read by the members.
  bool over_ = false;
  // Set by whoever meets a failure (a reader's read, the writer's write); read by anyone.
  bool failed_ = false;
  // Set by the reader whose read failed; read by the writer at the end.
  int read_error_ = 0;
  // The task on the file's path: the writer's (MovePath); read by the starters and DropBelow.
  uint64_t current_task_ = 0;
};

}  // namespace novrek::engine
