// The writer of a chunked conversion, on the caller's thread: it follows the file's path from task to task,
// writes each task's output from where the path entered it in large writes, and shows the displays of the
// input's blocks as a one-thread run shows them (a block's display once the path has taken the block's first
// byte and the output before it is written; the empty reads at the end once the whole output is out).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "conversion.h"
#include "block_io.h"

namespace novrek::engine {

class Engine;
struct Slot;

class OrderedWriter {
 public:
  OrderedWriter(Engine& engine, ByteSink& output, ProgressDisplay* display, int64_t progress_base)
      : engine_(engine), output_(output), display_(display), progress_base_(progress_base) {}

  // Writes the file's output until its end or a failure (`write_failed`: the prefix's write failed already);
  // `lock` holds the engine's lock, as on return, when no task runs any more.
  BodyResult Run(std::unique_lock<std::mutex>& lock, bool write_failed);
  // The displays of the empty reads at the end, once the crew is gone: without the lock.
  void ShowEndReads(const BodyResult& result) const;

 private:
  // Each step returns whether it did anything; the loop waits only when none did.
  bool CountRead();
  // Drops the current task's output from before the path entered it, as far as it has come.
  bool SkipBeforeEntry(Slot& current);
  // The current task's next bytes to write, from its ring (a piece up to the ring's end): none while they are
  // fewer than the engine's least write and the task goes on.
  struct Piece {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    uint64_t from = 0;  // the task's output position of data[0]
  };
  Piece PieceToWrite(const Slot& current) const;
  // Shows the displays up to block `shown`, then writes `piece` of `current`, without the lock.
  void ShowAndWrite(std::unique_lock<std::mutex>& lock, uint64_t shown, Slot* current, const Piece& piece);
  // The current task's bytes not yet written; `order` for the load of `produced`.
  static uint64_t Waiting(const Slot& current, std::memory_order order = std::memory_order_acquire);
  // Raises the current task's `consumed` and wakes the task if it waits for room.
  static void Consumed(Slot& current, uint64_t consumed);
  // Waits for anything the loop may do: output, an end, a read.
  void Wait(std::unique_lock<std::mutex>& lock);
  // Wakes a member for the slots and reads that the writer's passes and counts made free, if any.
  void WakeOwedStarter();
  // The current task has stitched and its output is out: the path moves to the task it stitched to.
  void PassOn(Slot& current);
  // Takes the lock again after a write, trying for a while before it waits asleep.
  void Relock(std::unique_lock<std::mutex>& lock);
  void FinishFile(std::unique_lock<std::mutex>& lock, Slot& current);
  // The blocks whose displays can be shown: those that begin below converted_to_ and whose end, or the data's
  // end within them, has been read.
  uint64_t BlocksToShow() const;
  void Show(uint64_t blocks);

  Engine& engine_;
  ByteSink& output_;
  ProgressDisplay* const display_;
  const int64_t progress_base_;
  uint64_t bytes_counted_ = 0;  // of the chunks whose length the writer has counted
  // The file's path has taken the input below here and written the output of it: the writer's task entered
  // the path at converted_to_ - 1, and what it yields from there on needs the block that holds that byte.
  uint64_t converted_to_ = 1;
  uint64_t blocks_shown_ = 0;
  int end_reads_ = 0;
  bool write_failed_ = false;
};

}  // namespace novrek::engine
