// Block buffers with large file-system calls against the same with one call per block: the blocks taken, the
// displays and where they come, the end of data, the writes where the output surely has the room, and whole
// conversions into outputs that run out of room at every kind of place.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "block_io.h"
#include "compressor_chain.h"
#include "console.h"
#include "conversion.h"
#include "memory_stream.h"
#include "restore_stream.h"
#include "scripted_io.h"
#include "transform_stream.h"

namespace novrek {

extern const CompressorChain LAYERED_CHAIN;
extern const CompressorChain FAST_CHAIN;

namespace {

using testing::RoomLimitedSink;
using testing::ScriptedSink;
using testing::ScriptedSource;

constexpr std::size_t BS = BLOCK_SIZE;
constexpr std::size_t LARGE = LARGE_BUFFER_SIZE;

std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 % 251);
  return data;
}

std::string Shown(int percentage) {
  std::string digits = std::to_string(percentage);
  return std::string(3 - digits.size(), ' ') + digits + "%\b\b\b\b";
}

// Everything a reader delivers, then `extra_calls` calls more, and where the console grew: the call (counted from
// 0) after which it did and its length then.
struct Drained {
  std::string bytes;
  std::string console;
  std::vector<std::pair<std::size_t, std::size_t>> console_growth;
  bool failed = false;
};

Drained Drain(std::size_t read_size, ScriptedSource& source, int64_t base, int extra_calls) {
  Drained out;
  Console console(&out.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  BlockReader reader(read_size);
  reader.Reset(&source, &display, base);
  std::size_t calls = 0, shown = 0;
  auto note = [&] {
    if (out.console.size() != shown) out.console_growth.emplace_back(calls, shown = out.console.size());
    ++calls;
  };
  uint8_t b;
  while (reader.ReadByte(b)) {
    out.bytes.push_back(static_cast<char>(b));
    note();
  }
  note();
  for (int i = 0; i < extra_calls; ++i) {
    EXPECT_FALSE(reader.ReadByte(b)) << "end of data is reported again";
    note();
  }
  out.failed = reader.Failed();
  return out;
}

// Each display comes at the call that takes a block's first byte, and each call after the end makes one more:
// the same calls, bytes and console as with a read per block, from one read per large buffer.
TEST(LargeBlocksTest, LargeReadsTakeTheBlocksOfBlockReads) {
  const std::ptrdiff_t L = static_cast<std::ptrdiff_t>(LARGE);
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::ptrdiff_t> large_reads;  // the reads up to the first empty one
  } cases[] = {
      {"empty", 0, {0}},
      {"one short of a block", BS - 1, {24575, 0}},
      {"one past a block", BS + 1, {24577, 0}},
      {"one short of a large buffer", LARGE - 1, {L - 1, 0}},
      {"exactly a large buffer", LARGE, {L, 0}},
      {"one past a large buffer", LARGE + 1, {L, 1, 0}},
      {"two large buffers and 300", 2 * LARGE + 300, {L, L, 300, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Pattern(c.size);
    ScriptedSource by_block(data), large(data);
    const Drained expected = Drain(BS, by_block, static_cast<int64_t>(c.size), 2);
    const Drained got = Drain(LARGE, large, static_cast<int64_t>(c.size), 2);
    EXPECT_TRUE(got.bytes == data) << "the bytes delivered differ";
    EXPECT_EQ(got.console, expected.console);
    EXPECT_EQ(got.console_growth, expected.console_growth);
    std::vector<std::ptrdiff_t> reads = c.large_reads;
    reads.insert(reads.end(), {0, 0});
    EXPECT_EQ(large.reads, reads);
    for (std::size_t size : large.requested) EXPECT_EQ(size, LARGE);
  }
}

// A read that fails at any place of a file, in the first block, at a large read's edges or deep in one: the
// large reads fail at the same block, after the same bytes and displays, as reads per block; a source that may
// have lost bytes to the failed read (a pipe) is not read again.
TEST(LargeBlocksTest, AFailedLargeReadFailsAtTheBlockOfBlockReads) {
  const std::string data = Pattern(2 * LARGE + 300);
  for (std::size_t at : {std::size_t{0}, BS - 1, BS, 5 * BS + 7, LARGE - 1, LARGE, LARGE + BS + 3, 2 * LARGE + 299}) {
    SCOPED_TRACE(at);
    ScriptedSource by_block(data), large(data);
    by_block.fail_at = large.fail_at = at;
    const Drained expected = Drain(BS, by_block, static_cast<int64_t>(data.size()), 2);
    const Drained got = Drain(LARGE, large, static_cast<int64_t>(data.size()), 2);
    ASSERT_TRUE(expected.failed);
    EXPECT_TRUE(got.failed);
    EXPECT_EQ(got.bytes.size(), at / BS * BS);
    EXPECT_TRUE(got.bytes == expected.bytes) << "the bytes delivered differ";
    EXPECT_EQ(got.console, expected.console);
    EXPECT_EQ(got.console_growth, expected.console_growth);

    ScriptedSource pipe_like(data);
    pipe_like.fail_at = at;
    pipe_like.keeps_place = false;
    const Drained ended = Drain(LARGE, pipe_like, static_cast<int64_t>(data.size()), 2);
    EXPECT_TRUE(ended.failed);
    EXPECT_EQ(pipe_like.requested, std::vector<std::size_t>(pipe_like.requested.size(), LARGE)) << "read again in blocks";
    EXPECT_EQ(ended.bytes.size(), at / LARGE * LARGE);
  }
}

// After a failed write the next block taken is the end of data, although the large read holds more: the rest of
// the current block is still delivered, and the displays are those of a read per block.
TEST(LargeBlocksTest, AFailedWriteEndsTheDataAtTheNextBlockTaken) {
  const std::string data = Pattern(3 * BS);
  for (std::size_t size : {BS, LARGE}) {
    SCOPED_TRACE(size);
    std::string captured;
    Console console(&captured);
    ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
    ScriptedSource source(data);
    ScriptedSink refusing(nullptr, 1);
    BlockWriter writer;
    writer.Reset(&refusing);
    BlockReader reader(size);
    reader.Reset(&source, &display, static_cast<int64_t>(data.size()), &writer);
    uint8_t b;
    std::size_t delivered = 0;
    for (; delivered < BS + 5; ++delivered) ASSERT_TRUE(reader.ReadByte(b));
    for (std::size_t i = 0; i < BS; ++i) writer.PutByte(0);
    ASSERT_TRUE(writer.Failed());
    while (reader.ReadByte(b)) ++delivered;
    EXPECT_FALSE(reader.ReadByte(b));
    EXPECT_EQ(delivered, 2 * BS);
    EXPECT_EQ(captured, Shown(33) + Shown(66) + Shown(66) + Shown(66));
    EXPECT_FALSE(reader.Failed());
  }
}

// `count` writes of a block, then `rest`.
std::vector<std::size_t> Blocks(std::size_t count, std::vector<std::size_t> rest) {
  std::vector<std::size_t> writes(count, BS);
  writes.insert(writes.end(), rest.begin(), rest.end());
  return writes;
}

// The first block of an output goes alone; after it a write takes the whole large buffer where the sink surely
// takes that much, and a block where it does not.
TEST(LargeBlocksTest, LargeWritesWhereTheSinkSurelyTakesThem) {
  constexpr std::size_t PUT = BS + LARGE + 5 * BS + 100;
  struct Case {
    const char* name;
    std::size_t write_size;
    std::size_t room;
    std::vector<std::size_t> writes;  // the flush's last
  } cases[] = {
      {"block buffer", BS, PUT, Blocks(1 + LARGE_BLOCKS + 5, {100})},
      {"room for all", LARGE, std::numeric_limits<std::size_t>::max(), {BS, LARGE, 5 * BS + 100}},
      {"room for one large write", LARGE, PUT, {BS, LARGE, BS, BS, BS, BS, BS, 100}},
      {"room short of one", LARGE, BS + LARGE - 1, Blocks(1 + LARGE_BLOCKS, {})},  // the last refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomLimitedSink sink(c.room);
    BlockWriter writer(c.write_size);
    writer.Reset(&sink);
    const std::string put = Pattern(PUT);
    for (char b : put) writer.PutByte(static_cast<uint8_t>(b));
    writer.Flush();
    EXPECT_EQ(sink.writes, c.writes);
    EXPECT_EQ(writer.Failed(), c.room < PUT);
    EXPECT_TRUE(sink.bytes == put.substr(0, c.room)) << "the bytes stored differ";
  }
}

// Words, capitals, line ends and punctuation.
std::string Prose(std::size_t size, unsigned seed) {
  static const char* const words[] = {"the", "There", "other", "ability", "questions", "Ozone", "A", "of", "and", "XYZ"};
  static const char* const gaps[] = {" ", " ", ", ", ".\n", "\r\n", "? ", "\n ", ":\n"};
  std::mt19937 random(seed);
  std::string s;
  while (s.size() < size) {
    s += words[random() % 10];
    s += gaps[random() % 8];
  }
  s.resize(size);
  return s;
}

// What a conversion shows and keeps.
struct Outcome {
  std::string console;
  bool complete;
  std::string kept;
  std::size_t writes;
};

template <class Convert>
Outcome ConvertInto(std::size_t buffer_size, RoomLimitedSink&& sink, ProgressDisplay::Rounding rounding,
                    Convert convert) {
  Outcome out;
  Console console(&out.console);
  ProgressDisplay display(console, rounding);
  BlockBuffers buffers(buffer_size);
  out.complete = !convert(buffers, sink, display);
  out.kept = std::move(sink.bytes);
  out.writes = sink.writes.size();
  return out;
}

// Every conversion, with the output running out of room anywhere: before its first byte, in its first block,
// at a large write's edges, near its end, or not at all. With large calls it fails at the same block, with the
// same displays before the failure and the same end of data after it, and keeps the same bytes; complete, it
// takes few writes.
TEST(LargeBlocksTest, ConversionsShowAndFailAsWithABlockPerCall) {
  const std::string text = Prose(2 * LARGE, 7);
  struct Program {
    const char* name;
    const CompressorChain* chain;  // null: the decompressor
    ConversionType type;
  } programs[] = {
      {"novrek 1", &LAYERED_CHAIN, NoSpacing},        {"novrek 2", &LAYERED_CHAIN, LineAndPunctuationSpacing},
      {"novrek 3", &LAYERED_CHAIN, LineSpacing},      {"novrekf 1", &FAST_CHAIN, NoSpacing},
      {"novrekf 2", &FAST_CHAIN, LineAndPunctuationSpacing}, {"novrekf 3", &FAST_CHAIN, LineSpacing},
      {"unnovrek 2", nullptr, LineAndPunctuationSpacing},
  };
  std::string body;  // what the restore reads: novrekf 2's output without its header
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    const std::string& input = p.chain ? text : body;
    const auto rounding = p.chain ? ProgressDisplay::Rounding::Down : ProgressDisplay::Rounding::Nearest;
    auto convert = [&](BlockBuffers& buffers, ByteSink& sink, ProgressDisplay& display) {
      ScriptedSource source(input);
      const auto size = static_cast<int64_t>(input.size());
      if (p.chain) return TransformStream(buffers, source, sink, p.type, p.chain->body, &display, size);
      return RestoreStream(buffers, source, sink, p.type, &display, size);
    };
    const std::size_t unlimited = std::numeric_limits<std::size_t>::max();
    const Outcome clean = ConvertInto(LARGE, RoomLimitedSink(unlimited), rounding, convert);
    ASSERT_TRUE(clean.complete);
    EXPECT_LE(clean.writes, clean.kept.size() / LARGE + 2) << "large writes";
    const std::size_t size = clean.kept.size();
    ASSERT_GT(size, BS + LARGE + BS);
    for (std::size_t room : {std::size_t{0}, std::size_t{1}, BS - 1, BS, BS + 1, 3 * BS + 17, BS + LARGE - 1,
                             BS + LARGE, BS + LARGE + 1, size / 2, size - BS - 1, size - 1, size, unlimited}) {
      SCOPED_TRACE(room);
      const Outcome by_block = ConvertInto(BS, RoomLimitedSink(room), rounding, convert);
      const Outcome large = ConvertInto(LARGE, RoomLimitedSink(room), rounding, convert);
      EXPECT_EQ(large.console, by_block.console);
      EXPECT_EQ(large.complete, by_block.complete);
      EXPECT_EQ(large.complete, room >= size);
      EXPECT_TRUE(large.kept == by_block.kept) << "the bytes kept differ";
    }
    // A failure that no sink could foresee is still reported, after a clean run's bytes.
    const Outcome unforeseen = ConvertInto(LARGE, RoomLimitedSink(size / 2, false), rounding, convert);
    EXPECT_FALSE(unforeseen.complete);
    EXPECT_TRUE(unforeseen.kept == clean.kept.substr(0, size / 2));
    if (p.type == LineAndPunctuationSpacing && p.chain == &FAST_CHAIN) body = clean.kept.substr(HEADER_SIZE);
  }
}

}  // namespace
}  // namespace novrek
