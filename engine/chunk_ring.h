// The input of a chunked conversion: a fixed ring of chunk buffers, filled a group of chunks per read system
// call, READ_GROUPS groups in the ring. Reads are claimed in order; a file's claimed reads may run at once (each
// at its own offset), a stream's one at a time (in order, since a stream has no offsets). Groups may finish out
// of order; the chunks are ready in order up to the first group still being read.
//
// A group's room holds the group READ_GROUPS before it until every chunk of that one is released: a chunk is
// released once no running task may still read it, no task will start at it, and the writer has counted its
// length for the displays (CountLengths). The caller says which chunks are still needed (`needed_from`).
//
// Every call is made under the engine's lock, but for Read, which the claimer makes without it; the memory of
// a claimed group is written by its reader alone until Complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "file_io.h"

namespace novrek::engine {

constexpr uint64_t NONE = UINT64_MAX;
// The chunk bound of a read ahead: any group that the ring has room for.
constexpr uint64_t ANY_CHUNK = NONE - 1;
constexpr std::size_t READ_GROUPS = 4;

// Where the chunks come from: positional reads of `file` from `start` on, up to `limit` bytes (-1: to its end),
// or the reads of `stream` in order, to its end.
struct RingInput {
  const PositionalSource* file = nullptr;
  uint64_t start = 0;
  int64_t limit = -1;
  ByteSource* stream = nullptr;
};

// A claimed read: group `group` into `at`, `size` bytes from the input's `offset`.
struct GroupRead {
  uint64_t group = 0;
  uint64_t offset = 0;
  uint8_t* at = nullptr;
  std::size_t size = 0;
};

class ChunkRing {
 public:
  // Allocates the ring, whose pages the engine touches once: the memory is the same for every file.
  ChunkRing(std::size_t chunk_size, std::size_t chunks_per_read);

  // A new input: nothing read, nothing claimed.
  void Start(const RingInput& input);

  // Whether the next group may be claimed: not beyond the group that holds `chunk`, the data not ended, no
  // stream read running, and its room free of chunks from `needed_from` on.
  bool MayClaim(uint64_t chunk, uint64_t needed_from) const;
  // Claims the next group (MayClaim first).
  GroupRead Claim();
  // Without the lock: a claimed group's read; its byte count, fewer than asked only at the end, or -1 with the
  // errno in `error`.
  std::ptrdiff_t Read(const GroupRead& read, int& error) const;
  // The read of a claimed group gave `got` bytes (-1: an error). Marks its chunks read, and the data's end
  // after a short read.
  void Complete(const GroupRead& read, std::ptrdiff_t got);

  // Whether chunk `chunk`'s bytes are read, or it is known to lie past the data's end.
  bool Known(uint64_t chunk) const { return chunk < ready_chunks_ || (ended_ && chunk >= total_chunks_); }
  bool Ready(uint64_t chunk) const { return chunk < ready_chunks_; }
  bool Ended() const { return ended_; }
  // The number of chunks, once the data has ended (else NONE).
  uint64_t TotalChunks() const { return total_chunks_; }
  const uint8_t* ChunkData(uint64_t chunk) const { return memory_.get() + (chunk % chunks_) * chunk_size_; }
  std::size_t ChunkLength(uint64_t chunk) const { return chunk_length_[chunk % chunks_]; }
  bool ReadsInOrder() const { return input_.stream != nullptr; }

  // The writer's count of the bytes read: adds the lengths of the chunks read since its last call to
  // `bytes`, and releases their lengths. Returns whether there were any.
  bool CountLengths(uint64_t& bytes);
  // Chunks whose length the writer has counted.
  uint64_t Counted() const { return counted_; }
  // Whether every chunk's length is counted and the data has ended.
  bool AllCounted() const { return ended_ && counted_ >= total_chunks_; }

  // The ring's memory, for counting, which uses it as one piece per worker.
  uint8_t* Memory() const { return memory_.get(); }
  std::size_t MemorySize() const { return chunks_ * chunk_size_; }

 private:
  enum class GroupState : uint8_t { Empty, Reading, Ready };

  void AssertInvariants() const;

  // Fixed at construction.
  const std::size_t chunk_size_;
  const std::size_t chunks_per_read_;
  const std::size_t chunks_;      // in the ring
  const std::size_t group_bytes_;
  // A claimed group's bytes are written by its reader alone, without the lock, from Claim to Complete; a
  // ready chunk's bytes are read by the tasks without the lock, until it is released.
  std::unique_ptr<uint8_t[]> memory_;
  // Written by a group's reader at Complete; read by the tasks (ChunkLength) and the writer (CountLengths).
  std::vector<std::size_t> chunk_length_;

  // Under the engine's lock. Reset by the writer at a file's start (Start); written by the readers, the crew
  // members and tasks that claim and complete reads (Claim, Complete); read by anyone.
  RingInput input_;
  std::vector<GroupState> group_state_;
  uint64_t claimed_ = 0;         // groups below this are being read or have been
  uint64_t ready_chunks_ = 0;    // chunks below this have been read
  bool stream_reading_ = false;  // a stream's group is being read
  bool ended_ = false;
  uint64_t total_chunks_ = NONE;
  // Under the engine's lock: the writer's (CountLengths); read by the claimers (MayClaim).
  uint64_t counted_ = 0;
};

}  // namespace novrek::engine
