// The engine's buffers are touched once, when it is made, so that its memory is the same for every file. Their
// pages are faulted in by the pool's workers together, a piece each, rather than by the caller alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "worker_pool.h"

namespace novrek::engine {

struct MemoryRegion {
  uint8_t* data;
  std::size_t size;
};

// Zeroes every region; the caller takes pieces too, so this ends even when no worker is free to join.
void TouchOnPool(WorkerPool& pool, int members, const std::vector<MemoryRegion>& regions);

}  // namespace novrek::engine
