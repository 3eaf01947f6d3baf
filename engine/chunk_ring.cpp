#include "chunk_ring.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace novrek::engine {

ChunkRing::ChunkRing(std::size_t chunk_size, std::size_t chunks_per_read)
    : chunk_size_(chunk_size),
      chunks_per_read_(chunks_per_read),
      chunks_(READ_GROUPS * chunks_per_read),
      group_bytes_(chunks_per_read * chunk_size),
      memory_(new uint8_t[READ_GROUPS * chunks_per_read * chunk_size]),
      chunk_length_(chunks_, 0),
      group_state_(READ_GROUPS, GroupState::Empty) {}

void ChunkRing::Start(const RingInput& input) {
  input_ = input;
  group_state_.assign(READ_GROUPS, GroupState::Empty);
  claimed_ = ready_chunks_ = counted_ = 0;
  stream_reading_ = ended_ = false;
  total_chunks_ = NONE;
}

bool ChunkRing::MayClaim(uint64_t chunk, uint64_t needed_from) const {
  const uint64_t group = claimed_;
  if (ended_ || stream_reading_ || group * chunks_per_read_ > chunk) return false;
  if (group_state_[group % READ_GROUPS] == GroupState::Reading) return false;
  // The room holds group - READ_GROUPS until its last chunk is released.
  const uint64_t needed = std::min(needed_from, counted_);
  return group < READ_GROUPS || (group - READ_GROUPS + 1) * chunks_per_read_ <= needed;
}

GroupRead ChunkRing::Claim() {
  GroupRead read;
  read.group = claimed_++;
  const std::size_t room = static_cast<std::size_t>(read.group % READ_GROUPS);
  group_state_[room] = GroupState::Reading;
  stream_reading_ = input_.stream != nullptr;
  read.offset = read.group * group_bytes_;
  read.size = group_bytes_;
  if (input_.limit >= 0) {
    const uint64_t limit = static_cast<uint64_t>(input_.limit);
    read.size = static_cast<std::size_t>(std::min<uint64_t>(read.size, limit - std::min(read.offset, limit)));
  }
  read.at = memory_.get() + room * group_bytes_;
  AssertInvariants();
  return read;
}

std::ptrdiff_t ChunkRing::Read(const GroupRead& read, int& error) const {
  if (read.size == 0) return 0;
  if (input_.file != nullptr) return input_.file->ReadAt(input_.start + read.offset, read.at, read.size, error);
  // A stream's reads may come short of what they asked (a pipe hands out what it holds): only a read that
  // yields nothing ends its data.
  std::size_t filled = 0;
  while (filled < read.size) {
    const std::ptrdiff_t got = input_.stream->ReadBlock(read.at + filled, read.size - filled);
    if (got < 0) {
      error = input_.stream->ReadFailure().error;
      return -1;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(filled);
}

void ChunkRing::Complete(const GroupRead& read, std::ptrdiff_t got) {
  stream_reading_ = false;
  group_state_[read.group % READ_GROUPS] = GroupState::Ready;
  if (got < 0) return;  // the conversion fails: nobody reads the ring any more
  const std::size_t n = static_cast<std::size_t>(got);
  const uint64_t first = read.group * chunks_per_read_;
  std::size_t chunks = 0;
  for (std::size_t at = 0; at < n; at += chunk_size_, ++chunks)
    chunk_length_[(first + chunks) % chunks_] = std::min(chunk_size_, n - at);
  // A short read ends the data. Reads of later groups may have been claimed already and end here too.
  if (n < group_bytes_) {
    ended_ = true;
    total_chunks_ = std::min(total_chunks_, first + chunks);
  }
  while (ready_chunks_ < claimed_ * chunks_per_read_ &&
         group_state_[(ready_chunks_ / chunks_per_read_) % READ_GROUPS] == GroupState::Ready) {
    const uint64_t group = ready_chunks_ / chunks_per_read_;
    if (ended_ && (group + 1) * chunks_per_read_ > total_chunks_) {
      ready_chunks_ = total_chunks_;
      break;
    }
    ready_chunks_ = (group + 1) * chunks_per_read_;
  }
  AssertInvariants();
}

bool ChunkRing::CountLengths(uint64_t& bytes) {
  const uint64_t from = counted_;
  for (; counted_ < ready_chunks_; ++counted_) bytes += chunk_length_[counted_ % chunks_];
  return counted_ > from;
}

void ChunkRing::AssertInvariants() const {
  // Read chunks lie within the claims, counted ones within the read ones, and the claims within the ring's
  // room beyond the lowest chunk still counted.
  assert(counted_ <= ready_chunks_);
  assert(ready_chunks_ <= claimed_ * chunks_per_read_);
  assert(claimed_ <= READ_GROUPS || (claimed_ - READ_GROUPS) * chunks_per_read_ <= counted_);
}

}  // namespace novrek::engine
