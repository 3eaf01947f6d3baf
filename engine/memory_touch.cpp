/*
 * Cuts the regions into pieces that the caller and the pool's workers zero together, claiming each
 * through one shared atomic index.
 */
#include "memory_touch.h"

#include <atomic>
#include <cstring>

namespace novrek::engine {
namespace {

// Small enough that every member gets several, large enough that a claim costs nothing beside its faults.
constexpr std::size_t PIECE_BYTES = 256 * 1024;

class Touching {
 public:
  explicit Touching(const std::vector<MemoryRegion>& regions) {
    // A 600 KiB region gives pieces of 256, 256 and 88 KiB; an empty one gives none.
    for (const MemoryRegion& r : regions)
      for (std::size_t at = 0; at < r.size; at += PIECE_BYTES)
        pieces_.push_back({r.data + at, std::min(PIECE_BYTES, r.size - at)});
  }

  void TakePieces() {
    // Relaxed order is enough: the add alone makes each index unique, and pieces_ no longer
    // changes.
    for (std::size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < pieces_.size();)
      std::memset(pieces_[i].data, 0, pieces_[i].size);
  }

 private:
  std::vector<MemoryRegion> pieces_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace

void TouchOnPool(WorkerPool& pool, int members, const std::vector<MemoryRegion>& regions) {
  Touching touching(regions);
  WorkerPool::Crew crew;
  crew.capacity = members;
  crew.body = [&touching](int) { touching.TakePieces(); };
  pool.Open(crew);
  touching.TakePieces();
  // The crew's body refers to the local touching, so the crew must be closed before this returns.
  pool.Close(crew);
}

}  // namespace novrek::engine
