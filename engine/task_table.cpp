/*
 * Keeps a fixed set of slots and hands them to tasks in rising chunk order, skipping those the
 * file's path has passed. Start frees the slots, StartNext fills one, and DropBelow and CancelAll
 * stop running tasks through a flag and a wake-up. A slot is reused only once in_use is false, so
 * a cancelled task keeps its slot until it has ended.
 */
#include "task_table.h"

#include <algorithm>
#include <cstring>


namespace novrek::engine {

TaskTable::TaskTable(std::size_t slots, std::size_t ring_size, std::size_t record_bytes)
    : slots_(slots), memory_(new uint8_t[slots * (ring_size + record_bytes)]),
      memory_size_(slots * (ring_size + record_bytes)) {
  for (std::size_t i = 0; i < slots; ++i) {
    // Each slot's ring is followed directly by its records: with a ring of 8 bytes and 2 of
    // records, slot 1 has its ring at 10 and its records at 18.
    slots_[i].ring = memory_.get() + i * (ring_size + record_bytes);
    slots_[i].records = slots_[i].ring + ring_size;
  }
}

void TaskTable::Start() {
  for (Slot& s : slots_) s.in_use = false;
  next_to_start_ = skip_below_ = 0;
}

Slot* TaskTable::Find(uint64_t task) {
  for (Slot& s : slots_)
    if (s.in_use && s.task == task) return &s;
  return nullptr;
}

std::ptrdiff_t TaskTable::NextSlot(uint64_t total_chunks) const {
  const uint64_t t = std::max(next_to_start_, skip_below_);
  if (t >= total_chunks && t != 0) return -1;  // an empty input still has task 0, for its end
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (!slots_[i].in_use) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

Slot* TaskTable::StartNext(uint64_t total_chunks, uint64_t current_task) {
  const std::ptrdiff_t free = NextSlot(total_chunks);
  if (free < 0) return nullptr;
  next_to_start_ = std::max(next_to_start_, skip_below_);
  const uint64_t t = next_to_start_++;
  Slot& s = slots_[static_cast<std::size_t>(free)];
  // Resets the TaskState part alone; the atomics are stored one by one below, and the buffer
  // pointers stay.
  static_cast<TaskState&>(s) = {};
  s.in_use = true;
  s.task = t;
  s.low_chunk = t;
  s.target = t + 1;
  s.head_done = t == 0;  // nobody stitches to task 0
  s.current.store(t == current_task, std::memory_order_relaxed);
  s.cancelled.store(false, std::memory_order_relaxed);
  s.produced.store(0, std::memory_order_relaxed);
  s.consumed.store(0, std::memory_order_relaxed);
  return &s;
}

TaskTable::Dropped TaskTable::DropBelow(uint64_t limit, uint64_t current_task) {
  Dropped dropped;
  if (limit <= skip_below_) return dropped;
  skip_below_ = limit;
  dropped.moved = true;
  for (Slot& s : slots_) {
    // With current_task 3 and limit 6, tasks 4 and 5 are dropped. One dropped earlier is passed
    // over, so it is not reported again.
    if (!s.in_use || s.task <= current_task || s.task >= limit || s.dropped) continue;
    s.dropped = true;
    if (s.finished) {
      Release(s);
      dropped.released = true;
    } else {
      s.cancelled.store(true, std::memory_order_relaxed);
      // A task asleep for room would not see the flag without this.
      s.ring_cv.notify_all();
      dropped.cancelled = true;
    }
  }
  return dropped;
}

void TaskTable::CancelAll() {
  for (Slot& s : slots_)
    if (s.in_use && !s.finished) {
      s.cancelled.store(true, std::memory_order_relaxed);
      s.ring_cv.notify_all();
    }
}

void TaskTable::WakeProducers() {
  for (Slot& s : slots_) s.ring_cv.notify_all();
}

bool TaskTable::AnyRunning() const {
  for (const Slot& s : slots_)
    if (s.in_use && !s.finished) return true;
  return false;
}

uint64_t TaskTable::NeededFrom() const {
  // With no task running, the next one to start sets the bound; a running task at chunk 4 lowers 7
  // to 4.
  uint64_t needed = std::max(next_to_start_, skip_below_);
  for (const Slot& s : slots_)
    if (s.in_use && !s.finished) needed = std::min(needed, s.low_chunk);
  return needed;
}

}  // namespace novrek::engine
