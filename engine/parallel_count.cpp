#include "parallel_count.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "worker_pool.h"

namespace novrek::engine {
namespace {

constexpr uint64_t NO_END = UINT64_MAX;
constexpr std::size_t PAGE = 4096;

class Counting {
 public:
  Counting(int members, uint8_t* memory, std::size_t memory_size, const PositionalSource& input, int64_t limit,
           ChunkCounter count, void* context)
      : memory_(memory), input_(input), limit_(limit >= 0 ? static_cast<uint64_t>(limit) : NO_END), count_(count),
        context_(context) {
    // One piece per member, whole pages where the pieces are large.
    piece_bytes_ = std::max<std::size_t>(1, memory_size / static_cast<std::size_t>(members));
    if (piece_bytes_ >= 2 * PAGE) piece_bytes_ -= piece_bytes_ % PAGE;
  }

  // A member's loop: the next stretch, until none is left.
  void Member(int member) {
    uint8_t* const piece = memory_ + static_cast<std::size_t>(member) * piece_bytes_;
    std::unique_lock<std::mutex> lock(mutex_);
    ++active_;
    for (;;) {
      // Claims only grow: once one is past the end, every later one is too.
      const uint64_t offset = next_piece_.fetch_add(piece_bytes_, std::memory_order_relaxed);
      if (failed_ || offset >= std::min(limit_, end_)) break;
      lock.unlock();
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(piece_bytes_, limit_ - offset));
      int error = 0;
      const std::ptrdiff_t got = input_.ReadAt(offset, piece, want, error);
      if (got > 0) count_(context_, member, piece, static_cast<std::size_t>(got));
      lock.lock();
      if (got < 0) {
        if (!failed_) read_error_ = error;
        failed_ = true;
        break;
      }
      const uint64_t end = offset + static_cast<uint64_t>(got);
      if (got > 0) reach_ = std::max(reach_, end);
      if (static_cast<std::size_t>(got) < want) end_ = std::min(end_, end);
    }
    exhausted_ = true;
    if (--active_ == 0) done_cv_.notify_all();
  }

  int64_t Result(int& read_error) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [this] { return exhausted_ && active_ == 0; });
    // A read that found bytes beyond where another found the end: the file grew or shrank meanwhile, and the
    // counts are of no one size of it.
    const bool changed = !failed_ && end_ != NO_END && reach_ > end_;
    read_error = changed ? FileError::CHANGED_WHILE_READ : read_error_;
    return failed_ || changed ? -1 : static_cast<int64_t>(reach_);
  }

 private:
  uint8_t* const memory_;
  const PositionalSource& input_;
  const uint64_t limit_;
  const ChunkCounter count_;
  void* const context_;
  std::size_t piece_bytes_ = 0;
  std::atomic<uint64_t> next_piece_{0};
  // Under the mutex: whether a member found nothing left to claim, the members counting, a read's failure,
  // where a read found the data's end, and the furthest byte any read found.
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool exhausted_ = false;
  int active_ = 0;
  bool failed_ = false;
  int read_error_ = 0;
  uint64_t end_ = NO_END;
  uint64_t reach_ = 0;
};

}  // namespace

int64_t CountOnCrew(WorkerPool& pool, int members, uint8_t* memory, std::size_t memory_size,
                    const PositionalSource& input, int64_t limit, ChunkCounter count, void* context, int& read_error) {
  Counting counting(members, memory, memory_size, input, limit, count, context);
  WorkerPool::Crew crew;
  crew.capacity = members;
  crew.body = [&counting](int member) { counting.Member(member); };
  pool.Open(crew);
  const int64_t counted = counting.Result(read_error);
  pool.Close(crew);
  return counted;
}

}  // namespace novrek::engine
