// RestoreBody, which decodes runs of each block straight into the writer's buffer, against the plain chain fed
// one byte per ReadByte: the same text, and the same block reads and writes in the same order, for bodies that
// put every kind of byte and every state at block edges and at the edge of the writer's buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "block_io.h"
#include "code_expander.h"
#include "memory_stream.h"
#include "restore_body.h"
#include "spacing_restorer.h"
#include "scripted_io.h"

namespace novrek {
namespace {



struct Run {
  std::string text;
  std::vector<std::string> events;
};

// The plain chain: every byte from ReadByte into the expander, every kept byte through PutByte.
template <ConversionType TYPE>
void RestoreByteByByte(BlockReader& reader, BlockWriter& writer) {
  SpacingRestorer<TYPE, BlockWriter> restorer(writer);
  CodeExpander<SpacingRestorer<TYPE, BlockWriter>> expander(restorer);
  uint8_t byte;
  while (reader.ReadByte(byte)) expander.Feed(byte);
  restorer.Finish();
}

void ReferenceRestore(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  WithType(type, [&](auto type_constant) { RestoreByteByByte<type_constant()>(reader, writer); });
}

// As the program's file loop wires it: the input ends once a write has failed.
template <class Restore>
Run RestoreLogged(Restore restore, const std::vector<uint8_t>& body, ConversionType type, int fail_from) {
  testing::EventLog log;
  testing::ScriptedSource logged(body, &log);
  testing::ScriptedSink sink(&log, fail_from);
  static BlockReader reader;
  static BlockWriter writer;
  reader.Reset(&logged, nullptr, static_cast<int64_t>(body.size()), &writer);
  writer.Reset(&sink);
  restore(reader, writer, type);
  writer.Flush();
  return {sink.bytes, log.events};
}

const ConversionType TYPES[] = {NoSpacing, LineAndPunctuationSpacing, LineSpacing};

void ExpectSameRun(const std::vector<uint8_t>& body, const std::string& what, int fail_from = 0) {
  for (ConversionType type : TYPES) {
    SCOPED_TRACE(what + ", type " + std::to_string(type));
    const Run expected = RestoreLogged(ReferenceRestore, body, type, fail_from);
    const Run got = RestoreLogged(RestoreBody, body, type, fail_from);
    ASSERT_EQ(got.events, expected.events) << "block reads and writes";
    ASSERT_EQ(got.text.size(), expected.text.size());
    ASSERT_TRUE(got.text == expected.text) << "the restored text";
  }
}

std::vector<uint8_t> RandomBody(std::size_t size, uint32_t seed, bool english_like) {
  std::mt19937 random(seed);
  // English-like: mostly letters and codes, with spaces, line feeds, marks and markers among them.
  static const uint8_t common[] = {' ', ' ', ' ', 'e', 't', 'a', 10, 11, 12, 31, '.', ',', '?', 30, 0, 147, 255, 128};
  std::vector<uint8_t> body(size);
  for (uint8_t& b : body) {
    const uint32_t r = static_cast<uint32_t>(random());
    b = english_like && (r & 1) ? common[(r >> 1) % sizeof common] : static_cast<uint8_t>(r >> 8);
  }
  return body;
}

TEST(BlockDecoderTest, RandomBodies) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    ExpectSameRun(RandomBody(3 * BLOCK_SIZE + 1000 * seed, seed, false), "random bytes, seed " + std::to_string(seed));
    ExpectSameRun(RandomBody(3 * BLOCK_SIZE + 999 * seed, seed, true), "English-like, seed " + std::to_string(seed));
  }
}

// Each pair of byte values once, in turn: every byte after every byte, so after each marker and each held
// byte, and the pairs fall at every offset of the blocks on either side.
TEST(BlockDecoderTest, AllBytePairs) {
  std::vector<uint8_t> body;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      body.push_back(static_cast<uint8_t>(a));
      body.push_back(static_cast<uint8_t>(b));
    }
  ExpectSameRun(body, "all byte pairs");
}

// A short sequence with a state in it, at each offset around the end of a reader's block and around the end of
// the writer's buffer, between fillers whose text is 1, 2 or 4 bytes long.
TEST(BlockDecoderTest, StatesAtBlockAndBufferEdges) {
  const std::vector<std::vector<uint8_t>> sequences = {
      {12, 31},      // a capital mark before the line break: 237 and a line feed
      {12},          // a capital mark, then the filler
      {11},          // an escape, then the filler
      {11, 10, 32},  // an escaped line feed and its line-start space
      {10, 32, 32},  // a line feed, its space and a text space
      {32, 46},      // a punctuation space
      {32, 32, 10},  // spaces held before a line feed
      {32},          // a space, then the filler
      {31, 32, 12, 18},  // a line break, its space and a capitalised group
      {12, 64},      // a capital mark that makes a space
  };
  struct Filler {
    uint8_t byte;
    std::size_t text_length;
  };
  const Filler fillers[] = {{'x', 1}, {147, 2}, {0, 4}};
  for (const Filler& filler : fillers) {
    // At the end of the first reader block, and where the text reaches the end of the writer's buffer.
    for (std::size_t edge : {BLOCK_SIZE, BLOCK_SIZE / filler.text_length}) {
      for (std::size_t at = edge - 6; at <= edge + 3; ++at) {
        for (const std::vector<uint8_t>& sequence : sequences) {
          std::vector<uint8_t> body(at, filler.byte);
          body.insert(body.end(), sequence.begin(), sequence.end());
          body.insert(body.end(), 12, filler.byte);
          ExpectSameRun(body, "filler " + std::to_string(filler.byte) + ", sequence at " + std::to_string(at) +
                                  " starting " + std::to_string(sequence[0]));
        }
      }
    }
  }
}

// Bodies whose text fills the writer's buffer exactly, or one byte either side, and bodies that end in a state.
TEST(BlockDecoderTest, TextThatFillsTheBuffer) {
  for (std::size_t blocks : {1, 2}) {
    for (long off = -2; off <= 2; ++off) {
      const std::size_t size = blocks * BLOCK_SIZE + static_cast<std::size_t>(off);
      ExpectSameRun(std::vector<uint8_t>(size, 'x'), "letters, " + std::to_string(size));
      const std::size_t group_count = blocks * BLOCK_SIZE / 4 + static_cast<std::size_t>(off);
      ExpectSameRun(std::vector<uint8_t>(group_count, 0), "groups of four, " + std::to_string(group_count));
      for (uint8_t last : {uint8_t{11}, uint8_t{12}, uint8_t{32}, uint8_t{10}}) {
        std::vector<uint8_t> ending(size, 'x');
        ending.back() = last;
        ExpectSameRun(ending, "ends with " + std::to_string(last) + ", " + std::to_string(size));
      }
    }
  }
}

// A refused write: the same writes are tried, and the input is read no further than the plain chain reads it.
TEST(BlockDecoderTest, FailedWriteStopsTheInputAtTheSamePoint) {
  const std::vector<uint8_t> body = RandomBody(6 * BLOCK_SIZE, 7, true);
  for (int fail_from = 1; fail_from <= 4; ++fail_from)
    ExpectSameRun(body, "writes fail from the " + std::to_string(fail_from) + ". on", fail_from);
}

}  // namespace
}  // namespace novrek
