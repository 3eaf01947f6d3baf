// The chunk ring on its own: claims in order, reads of a file at once and of a stream one at a time, chunks
// ready in order whatever order the groups finish in, the end at a short read, and a group's room kept until
// the group before it in that room is released. Chunks of 4 bytes, 2 to a group: 8 bytes a read, 32 in the ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunk_ring.h"

namespace novrek::engine {
namespace {

constexpr std::size_t CHUNK = 4;
constexpr std::size_t PER_READ = 2;
constexpr std::size_t GROUP = CHUNK * PER_READ;

class TextFile : public PositionalSource {
 public:
  explicit TextFile(std::string text) : text_(std::move(text)) {}
  std::ptrdiff_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, int&) const override {
    if (offset >= text_.size()) return 0;
    const std::size_t n = std::min(size, text_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, text_.data() + offset, n);
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string text_;
};

// A pipe: hands out at most `piece` bytes a read.
class TrickleStream : public ByteSource {
 public:
  TrickleStream(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, piece_, text_.size() - at_});
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  FileError ReadFailure() const override { return {"read", 0}; }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

std::string Letters(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

std::string Chunk(const ChunkRing& ring, uint64_t chunk) {
  return std::string(reinterpret_cast<const char*>(ring.ChunkData(chunk)), ring.ChunkLength(chunk));
}

// Claims, reads and completes one group.
GroupRead ReadOne(ChunkRing& ring) {
  GroupRead read = ring.Claim();
  int error = 0;
  ring.Complete(read, ring.Read(read, error));
  return read;
}

TEST(ChunkRing, ClaimsGroupsInOrderAtTheirOffsetsWithinTheLimit) {
  TextFile file(Letters(100));
  ChunkRing ring(CHUNK, PER_READ);
  ring.Start({&file, 10, 21, nullptr});
  std::vector<GroupRead> reads;
  while (ring.MayClaim(ANY_CHUNK, NONE) && reads.size() < READ_GROUPS) reads.push_back(ring.Claim());
  ASSERT_EQ(reads.size(), READ_GROUPS);  // a file's claims do not wait for each other's reads
  const std::size_t sizes[] = {8, 8, 5, 0};
  for (std::size_t g = 0; g < READ_GROUPS; ++g) {
    EXPECT_EQ(reads[g].group, g);
    EXPECT_EQ(reads[g].offset, g * GROUP);
    EXPECT_EQ(reads[g].size, sizes[g]);
  }
  EXPECT_NE(reads[0].at, reads[1].at);
  int error = 0;
  for (const GroupRead& read : reads) ring.Complete(read, ring.Read(read, error));
  ASSERT_TRUE(ring.Ended());
  EXPECT_EQ(ring.TotalChunks(), 6u);  // 21 bytes: five full chunks and one of a byte
  std::string seen;
  for (uint64_t c = 0; c < ring.TotalChunks(); ++c) seen += Chunk(ring, c);
  EXPECT_EQ(seen, Letters(100).substr(10, 21));
}

TEST(ChunkRing, ChunksAreReadyInOrderUpToTheFirstGroupStillBeingRead) {
  // The order in which three claimed groups of a 24-byte file finish, and the chunks ready after each.
  const struct {
    std::vector<int> order;
    std::vector<uint64_t> ready_after;
  } cases[] = {
      {{0, 1, 2}, {2, 4, 6}},
      {{2, 1, 0}, {0, 0, 6}},
      {{1, 0, 2}, {0, 4, 6}},
      {{0, 2, 1}, {2, 2, 6}},
  };
  for (const auto& c : cases) {
    TextFile file(Letters(3 * GROUP + 1));
    ChunkRing ring(CHUNK, PER_READ);
    ring.Start({&file, 0, -1, nullptr});
    GroupRead reads[3] = {ring.Claim(), ring.Claim(), ring.Claim()};
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      const GroupRead& read = reads[c.order[i]];
      int error = 0;
      ring.Complete(read, ring.Read(read, error));
      uint64_t ready = 0;
      while (ring.Ready(ready)) ++ready;
      EXPECT_EQ(ready, c.ready_after[i]) << "after the " << i + 1 << "th completion, order starting "
                                         << c.order[0];
    }
    EXPECT_FALSE(ring.Ended());  // every read was full
    EXPECT_EQ(Chunk(ring, 5), Letters(24).substr(20, 4));
  }
}

TEST(ChunkRing, AShortReadEndsTheDataAndEveryLaterClaim) {
  // Sizes of files, against the chunk count and the last chunk's length; each file read in as many groups as
  // the ring holds, all claimed before any finishes, finished last to first.
  const struct {
    std::size_t size;
    uint64_t chunks;
    std::size_t last_length;
  } cases[] = {
      {0, 0, 0},
      {1, 1, 1},
      {CHUNK, 1, CHUNK},
      {GROUP, 2, CHUNK},          // the next group's empty read ends it
      {GROUP + 1, 3, 1},
      {3 * GROUP + 3, 7, 3},
  };
  for (const auto& c : cases) {
    TextFile file(Letters(c.size));
    ChunkRing ring(CHUNK, PER_READ);
    ring.Start({&file, 0, -1, nullptr});
    std::vector<GroupRead> reads;
    while (ring.MayClaim(ANY_CHUNK, NONE) && reads.size() < READ_GROUPS) reads.push_back(ring.Claim());
    for (auto read = reads.rbegin(); read != reads.rend(); ++read) {
      int error = 0;
      ring.Complete(*read, ring.Read(*read, error));
    }
    ASSERT_TRUE(ring.Ended()) << c.size;
    EXPECT_EQ(ring.TotalChunks(), c.chunks) << c.size;
    EXPECT_FALSE(ring.MayClaim(ANY_CHUNK, NONE)) << c.size;
    EXPECT_TRUE(ring.Known(c.chunks)) << c.size;  // past the end
    EXPECT_TRUE(ring.Known(c.chunks + 5)) << c.size;
    EXPECT_FALSE(ring.Ready(c.chunks)) << c.size;
    if (c.chunks > 0) {
      EXPECT_TRUE(ring.Ready(c.chunks - 1)) << c.size;
      EXPECT_EQ(ring.ChunkLength(c.chunks - 1), c.last_length) << c.size;
    }
    uint64_t bytes = 0;
    EXPECT_EQ(ring.CountLengths(bytes), c.chunks > 0) << c.size;
    EXPECT_EQ(bytes, c.size);
    EXPECT_TRUE(ring.AllCounted()) << c.size;
  }
}

TEST(ChunkRing, AStreamIsReadOneGroupAtATimeAndOnlyAnEmptyReadEndsIt) {
  const std::string text = Letters(2 * GROUP + 3);
  TrickleStream stream(text, 3);  // every read short: the ring must not take one for the end
  ChunkRing ring(CHUNK, PER_READ);
  ring.Start({nullptr, 0, -1, &stream});
  EXPECT_TRUE(ring.ReadsInOrder());
  std::string seen;
  while (!ring.Ended()) {
    ASSERT_TRUE(ring.MayClaim(ANY_CHUNK, NONE));
    const GroupRead read = ring.Claim();
    EXPECT_FALSE(ring.MayClaim(ANY_CHUNK, NONE)) << "a second read of a stream while one runs";
    int error = 0;
    const std::ptrdiff_t got = ring.Read(read, error);
    ring.Complete(read, got);
    seen.append(reinterpret_cast<const char*>(read.at), static_cast<std::size_t>(got));
  }
  EXPECT_EQ(seen, text);
  EXPECT_EQ(ring.TotalChunks(), 5u);
}

TEST(ChunkRing, ClaimsNoGroupBeyondTheOneHoldingTheChunkAsked) {
  TextFile file(Letters(100));
  ChunkRing ring(CHUNK, PER_READ);
  ring.Start({&file, 0, -1, nullptr});
  EXPECT_TRUE(ring.MayClaim(0, NONE));
  ReadOne(ring);                         // group 0: chunks 0 and 1
  EXPECT_FALSE(ring.MayClaim(1, NONE));  // group 1 holds chunks 2 and 3
  EXPECT_TRUE(ring.MayClaim(2, NONE));
  EXPECT_TRUE(ring.MayClaim(3, NONE));
}

TEST(ChunkRing, AGroupsRoomWaitsUntilTheGroupBeforeItThereIsReleased) {
  // With the ring full (groups 0-3, chunks 0-7), group 4 goes into group 0's room: only once chunks 0 and 1
  // are neither needed nor uncounted.
  const struct {
    uint64_t needed_from;
    bool counted;
    bool may_claim;
  } cases[] = {
      {0, true, false},
      {1, true, false},  // chunk 1 is still needed
      {2, true, true},
      {NONE, true, true},
      {NONE, false, false},  // no task needs them, but the writer has not counted them
      {2, false, false},
  };
  for (const auto& c : cases) {
    TextFile file(Letters(100));
    ChunkRing ring(CHUNK, PER_READ);
    ring.Start({&file, 0, -1, nullptr});
    for (std::size_t g = 0; g < READ_GROUPS; ++g) ReadOne(ring);
    uint64_t bytes = 0;
    if (c.counted) ring.CountLengths(bytes);
    EXPECT_EQ(ring.MayClaim(ANY_CHUNK, c.needed_from), c.may_claim)
        << "needed from " << c.needed_from << (c.counted ? ", counted" : ", not counted");
    if (c.may_claim) {
      const std::string before = Chunk(ring, 2);
      ReadOne(ring);
      EXPECT_EQ(Chunk(ring, 8), Letters(100).substr(32, 4));
      EXPECT_EQ(Chunk(ring, 2), before);  // group 1 is still where it was
    }
  }
}

TEST(ChunkRing, CountLengthsAddsOnlyTheChunksReadSinceTheLastCount) {
  TextFile file(Letters(GROUP + 5));
  ChunkRing ring(CHUNK, PER_READ);
  ring.Start({&file, 0, -1, nullptr});
  uint64_t bytes = 0;
  EXPECT_FALSE(ring.CountLengths(bytes));
  ReadOne(ring);
  EXPECT_TRUE(ring.CountLengths(bytes));
  EXPECT_EQ(bytes, GROUP);
  EXPECT_FALSE(ring.CountLengths(bytes));
  EXPECT_FALSE(ring.AllCounted());
  ReadOne(ring);
  EXPECT_TRUE(ring.CountLengths(bytes));
  EXPECT_EQ(bytes, GROUP + 5);
  EXPECT_EQ(ring.Counted(), 4u);
  EXPECT_TRUE(ring.AllCounted());
}

TEST(ChunkRing, StartForgetsTheLastInput) {
  TextFile short_file(Letters(3));
  TextFile long_file(Letters(100));
  ChunkRing ring(CHUNK, PER_READ);
  ring.Start({&short_file, 0, -1, nullptr});
  ReadOne(ring);
  ASSERT_TRUE(ring.Ended());
  ring.Start({&long_file, 0, -1, nullptr});
  EXPECT_FALSE(ring.Ended());
  EXPECT_EQ(ring.TotalChunks(), NONE);
  EXPECT_FALSE(ring.Known(0));
  ASSERT_TRUE(ring.MayClaim(ANY_CHUNK, NONE));
  EXPECT_EQ(ReadOne(ring).group, 0u);
  EXPECT_EQ(Chunk(ring, 1), Letters(100).substr(4, 4));
}

}  // namespace
}  // namespace novrek::engine
