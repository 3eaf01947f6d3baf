#include "ordered_writer.h"

#include <algorithm>
#include <cassert>

#include "engine_parts.h"

namespace novrek::engine {
namespace {

// The slots the writer frees before it wakes a member to start their tasks; the member wakes the next.
constexpr int STARTS_PER_WAKE = 4;

// The most output one write takes: past the current task, the tasks that follow it on the path, as far as
// they have come, while the ones before them have ended. With the writer the slowest part, a 1 MiB write
// costs less a byte than a task's 100 to 200 KiB alone.
constexpr std::size_t GATHER_BYTES = 1024 * 1024;

// After each write the writer takes the lock again, which the workers take for their bookkeeping. To wait for
// it asleep costs the writer a wake-up each time, so it tries for a while first, a thousand pauses of the
// processor: it has nothing else to do meanwhile.
constexpr int RELOCK_TRIES = 1000;

inline void PauseCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

BodyResult OrderedWriter::Run(std::unique_lock<std::mutex>& lock, bool write_failed) {
  Engine& e = engine_;
  write_failed_ = write_failed;
  if (write_failed) e.FailWrite();
  for (;;) {
    e.WakeOwedStarts(STARTS_PER_WAKE);
    if (e.Failed()) {
      e.CancelAll();
      if (!e.AnyTaskRunning()) break;
    } else {
      const bool counted = e.CountLengths(bytes_counted_);
      Slot* current = e.CurrentSlot();
      if (current != nullptr && SkipBeforeEntry(*current)) continue;
      Gather output;
      if (current != nullptr) GatherOutput(*current, output);
      const uint64_t shown = BlocksToShow();
      if (shown > blocks_shown_ || output.piece_count > 0) {
        ShowAndWrite(lock, shown, output);
        continue;
      }
      if (counted) continue;
      if (current != nullptr && current->finished && Waiting(*current) == 0) {
        CountEndReads(*current);
        if (current->end_of_data) {
          FinishFile(lock, *current);
          break;
        }
        FollowStitch(*current);
        continue;
      }
    }
    e.WakeOwedStarts(1);
    e.WaitForWriterWork(lock);
  }
  e.CountLengths(bytes_counted_);
  BodyResult result;
  result.bytes_read = static_cast<int64_t>(bytes_counted_);
  result.read_error = e.ReadError();
  result.outcome = write_failed_ ? BodyOutcome::WriteFailed
                   : e.Failed()  ? BodyOutcome::ReadFailed
                                 : BodyOutcome::Complete;
  return result;
}

uint64_t OrderedWriter::BlocksToShow() const {
  const bool all_counted = engine_.AllCounted();
  uint64_t shown = blocks_shown_;
  for (; shown * BLOCK_SIZE < converted_to_; ++shown) {
    if (all_counted && shown * BLOCK_SIZE >= bytes_counted_) break;  // no such block
    if ((shown + 1) * BLOCK_SIZE > bytes_counted_ && !all_counted) break;
  }
  return shown;
}

void OrderedWriter::Show(uint64_t blocks) {
  if (blocks_shown_ == blocks) return;
  for (; blocks_shown_ < blocks; ++blocks_shown_)
    if (display_ != nullptr)
      display_->Put(static_cast<int64_t>(std::min<uint64_t>((blocks_shown_ + 1) * BLOCK_SIZE, bytes_counted_)),
                    progress_base_);
  if (display_ != nullptr) display_->Flush();
}

void OrderedWriter::ShowWithoutLock(std::unique_lock<std::mutex>& lock, uint64_t blocks) {
  lock.unlock();
  Show(blocks);
  lock.lock();
}

uint64_t OrderedWriter::Waiting(const Slot& c) {
  // `consumed` is the writer's own; `produced` is raised by the task after its copy.
  return c.produced.load(std::memory_order_acquire) - c.consumed.load(std::memory_order_relaxed);
}

bool OrderedWriter::SkipBeforeEntry(Slot& c) {
  const uint64_t produced = c.produced.load(std::memory_order_acquire);
  const uint64_t skip_to = std::min(c.skip_until, produced);
  if (c.consumed.load(std::memory_order_relaxed) >= skip_to) return false;
  engine_.RaiseConsumed(c, skip_to);
  return true;
}

void OrderedWriter::GatherOutput(Slot& current, Gather& output) {
  Slot* task = &current;
  uint64_t from = current.consumed.load(std::memory_order_relaxed);
  if (from < current.skip_until) return;
  for (;;) {
    // A task raises `produced` for the last time before it ends, under the lock: one seen ended shows all.
    const bool ended = task->finished;
    const uint64_t produced = task->produced.load(std::memory_order_acquire);
    // A task's bytes up to its stitch may still be in its converter's buffers.
    if (produced <= from) return;
    assert(produced - from <= engine_.RingSize());
    // The current task's output waits for a large write while the task goes on and has room.
    if (task == &current && produced - from < engine_.WriteMin() && !ended && !task->producer_waiting) return;
    AddSpan(*task, from, produced, output);
    if (!ended || task->end_of_data || output.span_count == MAX_GATHER_TASKS || output.bytes >= GATHER_BYTES) return;
    Slot* next = engine_.FindTask(task->stitch_task);
    if (next == nullptr) return;
    from = task->stitch_offset;
    task = next;
  }
}

void OrderedWriter::AddSpan(Slot& task, uint64_t from, uint64_t to, Gather& output) const {
  const std::size_t ring_size = engine_.RingSize();
  const std::size_t at = static_cast<std::size_t>(from % ring_size);
  const std::size_t size = static_cast<std::size_t>(to - from);
  const std::size_t first = std::min(size, ring_size - at);
  output.pieces[output.piece_count++] = {task.ring + at, first};
  if (first < size) output.pieces[output.piece_count++] = {task.ring, size - first};  // round the ring's end
  output.spans[output.span_count++] = {&task, to, output.piece_count};
  output.bytes += size;
}

void OrderedWriter::ShowAndWrite(std::unique_lock<std::mutex>& lock, uint64_t shown, const Gather& output) {
  // A one-thread run shows a block's display when its chain takes the block's first byte: here once the file's
  // path has taken it and its output before it is written, so a failed write stops the displays. The
  // displays go first, then the output; the tasks write only above `produced`, and only the writer releases
  // their slots, so neither needs the lock, and the writer takes it again once for both.
  lock.unlock();
  Show(shown);
  const std::size_t stored = output.piece_count == 0 ? 0 : output_.WritePieces(output.pieces, output.piece_count);
  Relock(lock);
  const bool moved = TakeWritten(output, stored);
  if (stored == output.piece_count) return;
  engine_.FailWrite();
  write_failed_ = true;
  // Written task by task, the output of the tasks whose output is out would have been followed by their
  // displays before the write that failed.
  if (moved) {
    engine_.CountLengths(bytes_counted_);
    ShowWithoutLock(lock, BlocksToShow());
  }
}

bool OrderedWriter::TakeWritten(const Gather& output, std::size_t stored) {
  for (std::size_t i = 0; i < output.span_count; ++i) {
    if (i > 0) {  // its output is out: its successor's follows
      CountEndReads(*output.spans[i - 1].task);
      FollowStitch(*output.spans[i - 1].task);
    }
    if (stored < output.spans[i].pieces_end) return i > 0;
    engine_.RaiseConsumed(*output.spans[i].task, output.spans[i].to);
  }
  return output.span_count > 1;
}

void OrderedWriter::CountEndReads(const Slot& c) { end_reads_ += c.empty_reads - c.entry_empty_reads; }

void OrderedWriter::Relock(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < RELOCK_TRIES; ++i) {
    if (lock.try_lock()) return;
    PauseCpu();
  }
  lock.lock();
}

void OrderedWriter::FollowStitch(Slot& c) {
  converted_to_ = c.stitch_position + 1;
  engine_.MovePath(c);
}

void OrderedWriter::FinishFile(std::unique_lock<std::mutex>& lock, Slot& c) {
  engine_.EndPath(lock, c);
  // Every block's display, the last ones included, is shown once the whole output is out.
  engine_.CountLengths(bytes_counted_);
  ShowWithoutLock(lock, (bytes_counted_ + BLOCK_SIZE - 1) / BLOCK_SIZE);
}

void OrderedWriter::ShowEndReads(const BodyResult& result) const {
  if (result.outcome != BodyOutcome::Complete || display_ == nullptr) return;
  for (int i = 0; i < end_reads_; ++i) display_->Show(result.bytes_read, progress_base_);
}

}  // namespace novrek::engine
