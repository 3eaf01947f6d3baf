// The block reader at block edges and after end of data, its progress display bytes, and the block writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "block_io.h"
#include "console.h"
#include "memory_stream.h"
#include "scripted_io.h"

namespace novrek {
namespace {


// The values repeat every 251 bytes, which does not divide the block size: the first block starts
// with 0 and the second with 97. A block that is repeated or swapped therefore shows up in a
// comparison.
std::vector<uint8_t> Pattern(std::size_t size) {
  std::vector<uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 % 251);
  return data;
}

// One display: the percentage right-aligned in three columns, "%" and four backspaces.
std::string Shown(int percentage) {
  std::string digits = std::to_string(percentage);
  // Shown(5) is two spaces, "5%" and four backspaces. The backspaces put the cursor back at the
  // start of the four columns, so the next display overwrites this one.
  return std::string(digits.size() < 3 ? 3 - digits.size() : 0, ' ') + digits + "%\b\b\b\b";
}

std::string ShownSequence(std::initializer_list<int> percentages) {
  std::string text;
  for (int p : percentages) text += Shown(p);
  return text;
}

// Reads everything, then asks `extra_calls` more times after the end.
std::vector<uint8_t> DrainReader(BlockReader& reader, int extra_calls) {
  std::vector<uint8_t> out;
  uint8_t b;
  while (reader.ReadByte(b)) out.push_back(b);
  // The extra calls matter to the callers: after a plain end each one causes another read of the
  // source, after a failed read none does.
  for (int i = 0; i < extra_calls; ++i) EXPECT_FALSE(reader.ReadByte(b)) << "end of data is reported again";
  return out;
}

TEST(BlockReaderTest, BlockEdgesAndRepeatedEndOfData) {
  struct Case {
    const char* name;
    std::size_t size;
    // A short read is not taken as the end. One byte past a block gives 24576, 1 and then 0, and
    // only the 0 ends the loop in DrainReader.
    std::vector<std::ptrdiff_t> reads;  // the reads up to the first empty one
  } cases[] = {
      {"empty", 0, {0}},
      {"one byte", 1, {1, 0}},
      {"one short of a block", BLOCK_SIZE - 1, {24575, 0}},
      {"exactly one block", BLOCK_SIZE, {24576, 0}},
      {"one past a block", BLOCK_SIZE + 1, {24576, 1, 0}},
      {"two blocks and 300", 2 * BLOCK_SIZE + 300, {24576, 24576, 300, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = Pattern(c.size);
    testing::ScriptedSource source(data);
    BlockReader reader;
    reader.Reset(&source, nullptr, static_cast<int64_t>(c.size));
    EXPECT_EQ(DrainReader(reader, 2), data);
    std::vector<std::ptrdiff_t> expected = c.reads;
    // DrainReader is asked for two extra calls, so two more zeros follow the one that ended its
    // loop.
    expected.push_back(0);  // each call after the end is another empty read
    expected.push_back(0);
    EXPECT_EQ(source.reads, expected);
    for (std::size_t size : source.requested) EXPECT_EQ(size, BLOCK_SIZE) << "every block read asks for a whole block";
    // The count covers data only, so the empty reads at the end leave it at the size of the input.
    EXPECT_EQ(reader.BytesReadSoFar(), static_cast<int64_t>(c.size));
    EXPECT_FALSE(reader.Failed());
  }
}

TEST(BlockReaderTest, ProgressBytesOnTheConsole) {
  struct Case {
    const char* name;
    std::size_t size;
    int64_t base;
    ProgressDisplay::Rounding rounding;
    // Every call after the end reads again and so shows 100 again: one byte with two extra calls
    // gives four displays, for the byte, the end and the two calls.
    int extra_calls;
    std::string expected;
  } cases[] = {
      {"compressor, one block", BLOCK_SIZE, BLOCK_SIZE, ProgressDisplay::Rounding::Down, 0,
       ShownSequence({100, 100})},
      {"compressor, one block and a byte", BLOCK_SIZE + 1, BLOCK_SIZE + 1, ProgressDisplay::Rounding::Down, 0,
       ShownSequence({99, 100, 100})},
      {"compressor, repeated end", 1, 1, ProgressDisplay::Rounding::Down, 2, ShownSequence({100, 100, 100, 100})},
      {"decompressor, body of 100", 100, 100, ProgressDisplay::Rounding::Nearest, 0, ShownSequence({100, 100})},
      // 12.5, 37.5, 62.5 and 87.5 per cent: truncated by the compressor, rounded upward by the decompressor.
      {"compressor, eight blocks", 8 * BLOCK_SIZE, 8 * BLOCK_SIZE, ProgressDisplay::Rounding::Down, 0,
       ShownSequence({12, 25, 37, 50, 62, 75, 87, 100, 100})},
      {"decompressor, eight blocks", 8 * BLOCK_SIZE, 8 * BLOCK_SIZE, ProgressDisplay::Rounding::Nearest, 0,
       ShownSequence({13, 25, 38, 50, 63, 75, 88, 100, 100})},
      {"compressor, base 0", 0, 0, ProgressDisplay::Rounding::Down, 0, Shown(100)},
      {"decompressor, base 0 (header only)", 0, 0, ProgressDisplay::Rounding::Nearest, 0, Shown(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string captured;
    Console console(&captured);
    ProgressDisplay display(console, c.rounding);
    std::vector<uint8_t> data = Pattern(c.size);
    MemorySource source(data.data(), data.size());
    BlockReader reader;
    // The base is what the percentages are taken of. A base of 0 has nothing to divide by and
    // shows 100 at the first, empty read.
    reader.Reset(&source, &display, c.base);
    DrainReader(reader, c.extra_calls);
    EXPECT_EQ(captured, c.expected);
  }
}

// A base of zero or less gives 100 whatever was read, so no division by zero can occur. The pairs
// around a half fix the rounding: 995 of 1000 is 99.5 and becomes 100, 994 of 1000 is 99.4 and
// becomes 99.
TEST(ProgressDisplayTest, PercentagesTruncatedOrRounded) {
  using R = ProgressDisplay::Rounding;
  struct Case {
    int64_t bytes_read, base;
    R rounding;
    int64_t expected;
  } cases[] = {
      {996, 1000, R::Down, 99},      {996, 1000, R::Nearest, 100},  // 99.6 %
      {995, 1000, R::Nearest, 100},  {994, 1000, R::Nearest, 99},   // a half rounds upward
      {5, 1000, R::Nearest, 1},      {5, 1000, R::Down, 0},          {4, 1000, R::Nearest, 0},
      {0, 0, R::Down, 100},          {0, 0, R::Nearest, 100},        {0, -3, R::Nearest, 100},
      {7, -1, R::Down, 100},
      // Beyond 21,474,836 bytes the product with 100 no longer fits 31 bits.
      {21474837, 21474837, R::Down, 100},       {21474837, 42949674, R::Down, 50},
      {1500000000, 3000000000, R::Down, 50},    {2999999999, 3000000000, R::Down, 99},
      {3000000000, 3000000000, R::Down, 100},   {4500000000, 9000000000, R::Nearest, 50},
      {8999999999, 9000000000, R::Nearest, 100}, {8910000000, 9000000000, R::Nearest, 99},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressDisplay::Percentage(c.bytes_read, c.base, c.rounding), c.expected)
        << c.bytes_read << " of " << c.base << (c.rounding == R::Down ? " (down)" : " (nearest)");
}

TEST(ProgressDisplayTest, LargeCountsStayWithinZeroToHundred) {
  const int64_t base = 5000000000;  // a file of 5 GB
  for (auto rounding : {ProgressDisplay::Rounding::Down, ProgressDisplay::Rounding::Nearest}) {
    int64_t previous = 0;
    // The step is about 100.7 million bytes, some 2 per cent of the base, so about fifty counts
    // are tried, most of them beyond 32 bits. The last one stops near 98.7 per cent, so the full
    // count is checked on its own after the loop.
    for (int64_t read = 0; read <= base; read += BLOCK_SIZE * 4099) {
      int64_t p = ProgressDisplay::Percentage(read, base, rounding);
      // `previous` starts at 0, so this also rules out a negative percentage, as an overflowing
      // product could give.
      ASSERT_GE(p, previous) << read;
      ASSERT_LE(p, 100) << read;
      previous = p;
    }
    EXPECT_EQ(ProgressDisplay::Percentage(base, base, rounding), 100);
  }
}

TEST(ProgressDisplayTest, ShowWritesThreeColumnsSuffixAndNothingElse) {
  std::string captured;
  Console console(&captured);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  display.Show(5, 100);
  display.Show(42, 100);
  display.Show(100, 100);
  // Comparing the whole capture also catches a stray line feed or space between displays. The
  // padding shrinks from two spaces to one to none as the number grows.
  EXPECT_EQ(captured, std::string("  5%\b\b\b\b 42%\b\b\b\b100%\b\b\b\b"));
}


TEST(BlockReaderTest, ReadErrorEndsTheDataForGood) {
  // The first read hands out all five bytes and the second one fails, so the failure comes where a
  // plain end of data would.
  testing::ScriptedSource source("abcde", nullptr, 2);
  BlockReader reader;
  reader.Reset(&source, nullptr, 100);
  EXPECT_EQ(DrainReader(reader, 3), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
  EXPECT_TRUE(reader.Failed());
  // This differs from a plain end, where each further call reads again: once a read has failed,
  // the three extra calls must return false without touching the source.
  EXPECT_EQ(source.calls, 2) << "no read after the failed one";
  // An empty source is enough here, since only the cleared failure flag is checked.
  MemorySource fresh(nullptr, 0);
  reader.Reset(&fresh, nullptr, 0);
  EXPECT_FALSE(reader.Failed()) << "the reset starts a new file";
}


TEST(BlockWriterTest, WritesOnlyFullBlocksUntilFlush) {
  struct Case {
    const char* name;
    std::size_t puts;
    // Both lists hold all writes since the reset, so `after_flush` repeats what `before_flush`
    // has. Empty writes are left out, which leaves the writer free to pass on an empty block when
    // it flushes.
    std::vector<std::size_t> before_flush, after_flush;  // non-empty writes
  } cases[] = {
      {"one short of a block", BLOCK_SIZE - 1, {}, {24575}},
      // Header and a 24573-byte body fill one block, written by the last put; the flush adds nothing.
      {"exactly one block", BLOCK_SIZE, {24576}, {24576}},
      {"one past a block", BLOCK_SIZE + 1, {24576}, {24576, 1}},
      {"nothing", 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = Pattern(c.puts);
    testing::ScriptedSink sink;
    BlockWriter writer;
    writer.Reset(&sink);
    for (std::size_t i = 0; i < c.puts; ++i) {
      // At this point 24575 bytes are in the buffer and the put below adds the one that fills it.
      // The case one short of a block never gets here.
      if (i + 1 == BLOCK_SIZE) {
        EXPECT_TRUE(sink.writes.empty()) << "nothing is written before the block is full";
      }
      writer.PutByte(data[i]);
    }
    EXPECT_EQ(sink.NonEmptyWrites(), c.before_flush);
    writer.Flush();
    EXPECT_EQ(sink.NonEmptyWrites(), c.after_flush);
    // The sizes alone would not show bytes that were lost, doubled or out of order across the
    // block edge.
    EXPECT_EQ(sink.Bytes(), data);
    EXPECT_FALSE(writer.Failed());
  }
}

TEST(BlockWriterTest, FailingSinkSetsFailedAndLaterWritesAreSkipped) {
  testing::ScriptedSink sink(nullptr, 1);
  BlockWriter writer;
  writer.Reset(&sink);
  // These 49162 bytes would make writes of 24576, 24576 and 10 with a working sink. The sink notes
  // refused writes too, so a single entry proves that neither the second block nor the flush
  // reached it.
  for (std::size_t i = 0; i < 2 * BLOCK_SIZE + 10; ++i) writer.PutByte('x');
  writer.Flush();
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(sink.writes, (std::vector<std::size_t>{BLOCK_SIZE})) << "after the failed write nothing more goes out";

  testing::ScriptedSink good;
  writer.Reset(&good);
  EXPECT_FALSE(writer.Failed()) << "the reset starts a new file";
  writer.PutByte('y');
  writer.Flush();
  // Exactly one byte must arrive: anything more would be left over from the file whose write
  // failed.
  EXPECT_EQ(good.bytes, "y");
}

}  // namespace
}  // namespace novrek
