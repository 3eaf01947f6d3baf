// The writer of a chunked conversion, on the caller's thread: it follows the file's path from task to task,
// writes each task's output from where the path entered it in large writes, and shows the displays of the
// input's blocks as a one-thread run shows them (a block's display once the path has taken the block's first
// byte and the output before it is written; the empty reads at the end once the whole output is out). It
// works through the engine's calls for the writer (engine_parts.h), under the engine's lock.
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
  // Drops the current task's output from before the path entered it, as far as it has come.
  bool SkipBeforeEntry(Slot& current);
  // The output to write next, in pieces of the tasks' rings: the current task's bytes (none while they are
  // fewer than the engine's least write and the task goes on), and while a task has ended, the bytes of the
  // one it stitched to, from the stitch on, up to MAX_GATHER_TASKS tasks and about GATHER_BYTES.
  static constexpr std::size_t MAX_GATHER_TASKS = 8;
  struct Span {
    Slot* task;
    uint64_t to;             // the task's output position up to which the write takes it
    std::size_t pieces_end;  // its last piece's index, plus one
  };
  struct Gather {
    OutputPiece pieces[2 * MAX_GATHER_TASKS];  // two a task where its bytes go round its ring's end
    std::size_t piece_count = 0;
    Span spans[MAX_GATHER_TASKS];
    std::size_t span_count = 0;
    std::size_t bytes = 0;
  };
  void GatherOutput(Slot& current, Gather& output);
  void AddSpan(Slot& task, uint64_t from, uint64_t to, Gather& output) const;
  // Shows the displays up to block `shown`, then writes `output`, without the lock.
  void ShowAndWrite(std::unique_lock<std::mutex>& lock, uint64_t shown, const Gather& output);
  // After the write of `output`, of which `stored` pieces were stored: from each task written to its end the
  // path moves on to the next, whose bytes written are taken. Whether the path moved.
  bool TakeWritten(const Gather& output, std::size_t stored);
  // The current task has ended and its output is out: its reads past the end of data since the path entered it.
  void CountEndReads(const Slot& current);
  // The current task's bytes not yet written.
  static uint64_t Waiting(const Slot& current);
  // The current task has stitched and its output is out: the path moves to the task it stitched to.
  void FollowStitch(Slot& current);
  // Takes the lock again after a write, trying for a while before it waits asleep.
  void Relock(std::unique_lock<std::mutex>& lock);
  void FinishFile(std::unique_lock<std::mutex>& lock, Slot& current);
  // The blocks whose displays can be shown: those that begin below converted_to_ and whose end, or the data's
  // end within them, has been read.
  uint64_t BlocksToShow() const;
  void Show(uint64_t blocks);
  // Show, with the lock let go meanwhile, so that the workers go on while the displays are written.
  void ShowWithoutLock(std::unique_lock<std::mutex>& lock, uint64_t blocks);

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
