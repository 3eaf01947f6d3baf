// The tasks of a chunked conversion in flight: one slot each, with its output ring and its head records.
// Tasks start in chunk order; the file's path ("current", the task the writer writes) goes past a task that
// it does not need, which is cancelled if it runs and released once it has ended.
//
// Every call of TaskTable is made under the engine's lock. Each field below says who writes it and who reads
// it: "the task" is the worker that runs the slot's task, "the writer" the caller's thread that writes the
// outputs, "the starter" the crew member that starts the task (StartNext), "anyone" any of them. A field is
// written and read under the engine's lock unless its note says otherwise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace novrek::engine {

// A task's state: a fresh one at every start (`= {}`, by the starter).
struct TaskState {
  // Set by the starter; cleared by Release: the writer once the path has left the task, or the task itself at
  // its end where the path went past it. Read by anyone (Find).
  bool in_use = false;
  // Its chunk. Set by the starter; read by anyone; the task reads it without the lock (it does not change
  // while the slot is in use).
  uint64_t task = 0;
  // Set by the task at its end (RecordEnd); read by anyone.
  bool finished = false;
  // The file's path went past it: its output is not needed. Set by DropBelow, on the writer's thread as the
  // path moves or on the current task's as it misses a target; read by the task at its end and by DropBelow.
  bool dropped = false;
  // The lowest chunk the task may still read. Raised by the task as it moves to a chunk (FetchChunk); read by
  // NeededFrom, for the readers.
  uint64_t low_chunk = 0;
  // The chunk whose head the task compares against next. Raised by the task (MissedTarget); read by the writer
  // when the path enters the task (MovePath), and by the task.
  uint64_t target = 0;
  // Head records: written by the task alone, without the lock, while head_done is false. head_done is set by
  // the task under the lock (and by the starter for task 0, which nobody stitches to); other tasks read the
  // records only after they saw head_done under the lock (TargetRecords).
  std::size_t record_count = 0;
  bool head_done = false;
  // The writer's: the output ring's bytes below skip_until come from before the path entered the task and are
  // dropped. Set when the path enters it (MovePath).
  uint64_t skip_until = 0;
  // The task waits for room in its ring. Set and cleared by the task around its wait (WaitForRoom); read by
  // the writer, which wakes it and writes its output without waiting for a large write.
  bool producer_waiting = false;
  // How the task ended: set by the task at its end (RecordEnd); read by the writer once `finished`.
  bool end_of_data = false;
  uint64_t output_end = 0;
  uint64_t stitch_task = 0;
  uint64_t stitch_offset = 0;
  uint64_t stitch_position = 0;
  int empty_reads = 0;         // its stream's reads past the end of data, when it ended
  int stitch_empty_reads = 0;  // the target's, at the stitch point
  // The writer's: those of empty_reads made before the file's path entered the task (MovePath).
  int entry_empty_reads = 0;
};

struct Slot : TaskState {
  // The task's work is not needed. Set by DropBelow and CancelAll (the writer, or the current task) and
  // cleared by the starter; the task reads it without the lock between its reads and writes, and under it in
  // its waits; other tasks read it under the lock (TargetRecords).
  std::atomic<bool> cancelled{false};
  // The writer is writing this task. Set and cleared by the writer (MovePath, EndPath), and by the starter for
  // the task the writer waits for; the task reads it without the lock, to wake the writer (WriteRing), and
  // under it (MissedTarget).
  std::atomic<bool> current{false};
  // Output ring: bytes [consumed, produced) wait for the writer, so consumed <= produced <= consumed + the
  // ring's size. Both are reset by the starter.
  //  - `produced` is raised by the task alone, without the lock, after its copy above it (seq_cst, which
  //    releases the copy); the writer loads it (acquire) and writes out the bytes below it.
  //  - `consumed` is raised by the writer alone, under the lock, after its write (RaiseConsumed); the task
  //    loads it without the lock to find room (acquire), and a task that waits for room looks at it under
  //    the lock, so no raise goes unseen.
  std::atomic<uint64_t> produced{0};
  std::atomic<uint64_t> consumed{0};
  // The task waits here for room in its ring; notified by the writer's raise of `consumed`, by a cancel and
  // at the file's end.
  std::condition_variable ring_cv;
  // Fixed memory, set at construction: the output ring and the head records.
  uint8_t* ring = nullptr;
  uint8_t* records = nullptr;
};

class TaskTable {
 public:
  // `slots` slots, each with an output ring of `ring_size` bytes and `record_bytes` of head records, in one
  // buffer that the engine touches.
  TaskTable(std::size_t slots, std::size_t ring_size, std::size_t record_bytes);
  uint8_t* Memory() const { return memory_.get(); }
  std::size_t MemorySize() const { return memory_size_; }

  // A new file: every slot free, task 0 the next to start.
  void Start();
  // The slot of task `task`, or null where it has not started or has been released.
  Slot* Find(uint64_t task);
  // Starts the next task in a free slot, `current` if the writer waits for it; null when no slot is free or
  // the data ends before its chunk (`total_chunks`, NONE while unknown).
  Slot* StartNext(uint64_t total_chunks, uint64_t current_task);
  // Whether StartNext would start a task now.
  bool MayStart(uint64_t total_chunks) const { return NextSlot(total_chunks) >= 0; }
  void Release(Slot& slot) { slot.in_use = false; }
  // The file's path went past every task from current_task + 1 up to `limit`: none of them starts from now
  // on; those that ended are released, those running cancelled.
  struct Dropped {
    bool moved = false;  // the limit rose
    bool cancelled = false;
    bool released = false;
  };
  Dropped DropBelow(uint64_t limit, uint64_t current_task);
  void CancelAll();
  // Wakes every task that waits for room in its ring, to look at the file's state again.
  void WakeProducers();
  bool AnyRunning() const;
  // The lowest chunk that a running task, or one still to start, may read.
  uint64_t NeededFrom() const;

 private:
  // The free slot the next task would start in, or -1: none is free, or the data ends before its chunk.
  std::ptrdiff_t NextSlot(uint64_t total_chunks) const;

  std::vector<Slot> slots_;
  std::unique_ptr<uint8_t[]> memory_;
  std::size_t memory_size_;
  // Under the engine's lock: raised by the starters (StartNext); reset by the writer at a file's start.
  uint64_t next_to_start_ = 0;
  // Tasks below it never start. Raised by DropBelow; reset by the writer at a file's start.
  uint64_t skip_below_ = 0;
};

}  // namespace novrek::engine
