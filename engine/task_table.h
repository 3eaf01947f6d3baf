// The tasks of a chunked conversion in flight: one slot each, with its output ring and its head records.
// Tasks start in chunk order; the file's path ("current", the task the writer writes) goes past a task that
// it does not need, which is cancelled if it runs and released once it has ended.
//
// Every call is made under the engine's lock. The fields say who writes them: "task" is the worker that runs
// the slot's task, "writer" the thread that writes the outputs; everything is under the engine's lock unless
// said otherwise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace novrek::engine {

// A task's state: a fresh one at every start (`= {}`).
struct TaskState {
  bool in_use = false;    // set by the worker that starts it (StartNext), cleared by Release
  uint64_t task = 0;      // its chunk, set at its start
  bool finished = false;  // set by the task at its end
  bool passed = false;    // the file's path went past it: its output is not needed (PassBelow)
  uint64_t low_chunk = 0; // the lowest chunk it may still read, raised by the task
  uint64_t target = 0;    // the chunk whose head it compares against next, raised by the task
  // Head records: written by the task alone, without the lock, while head_done is false; read by other tasks
  // only once head_done, which only the task sets after its start.
  std::size_t record_count = 0;
  bool head_done = false;
  // The output ring's bytes below skip_until are dropped (the writer's; the positions are in Slot).
  uint64_t skip_until = 0;
  bool producer_waiting = false;  // the task waits for room
  // How the task ended: set by the task, read by the writer once `finished`.
  bool end_of_data = false;
  uint64_t output_end = 0;
  uint64_t stitch_task = 0;
  uint64_t stitch_offset = 0;
  uint64_t stitch_position = 0;
  int empty_reads = 0;         // its stream's reads past the end of data, when it ended
  int stitch_empty_reads = 0;  // the target's, at the stitch point
  int entry_empty_reads = 0;   // those of them made before the file's path entered it (set by the writer)
};

struct Slot : TaskState {
  // Set under the lock (PassBelow, CancelAll); the task reads it without the lock between its reads.
  std::atomic<bool> cancelled{false};
  // The writer is writing it: set and cleared by the writer, and at the start of the task the writer waits for;
  // the task reads it without the lock, to wake the writer.
  std::atomic<bool> current{false};
  // Output ring: bytes [consumed, produced) wait for the writer. The task takes no lock to move `produced`, so
  // its copies into its ring do not contend with the writer: it copies above `produced` and then raises it
  // (release); the writer writes out below `produced` (acquire) and then raises `consumed` under the lock,
  // which a task that waits for room holds while it looks. So
  // consumed <= produced <= consumed + the ring's size. Reset at the task's start.
  std::atomic<uint64_t> produced{0};
  std::atomic<uint64_t> consumed{0};
  std::condition_variable ring_cv;  // the task waits here for room in its ring
  // Fixed memory: the output ring and the head records.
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
  // The file's path went past every task from current_task + 1 up to `limit`: none of them starts any more;
  // those that ended are released, those running cancelled.
  struct Passed {
    bool moved = false;  // the limit rose
    bool cancelled = false;
    bool released = false;
  };
  Passed PassBelow(uint64_t limit, uint64_t current_task);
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
  uint64_t next_to_start_ = 0;
  uint64_t skip_below_ = 0;  // tasks below it never start
};

}  // namespace novrek::engine
