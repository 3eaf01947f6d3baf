// The runs' vector first passes against the portable one, which the runs tests hold to the chains: the same
// characters, resume counts and line-feed state on inputs that put every kind of byte at every place of a
// chunk, each read from a buffer that ends at the one byte past the count the pass may read.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "chains_alone.h"
#include "run_characters.h"

namespace novrek {
namespace {

using runs::FirstPass;

struct Characters {
  std::vector<uint8_t> characters;
  std::vector<uint16_t> resume;
  bool after_line_feed;
  bool operator==(const Characters& o) const {
    return characters == o.characters && resume == o.resume && after_line_feed == o.after_line_feed;
  }
};

// in[0..count) with in[count] as the follower, each in a buffer of its own size, so that a sanitized build
// catches a read or write past it.
template <ConversionType TYPE, CapitalRule RULE, bool RESUME_COUNTS>
Characters Make(FirstPass pass, const std::vector<uint8_t>& text, std::size_t count, bool after_line_feed) {
  const std::vector<uint8_t> in(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count + 1));
  std::vector<uint8_t> characters(3 * count + 1);
  std::vector<uint16_t> resume(RESUME_COUNTS ? 3 * count : 0);
  const std::size_t n = runs::MakeCharactersWith<TYPE, RULE, RESUME_COUNTS>(
      pass, in.data(), count, after_line_feed, characters.data(), RESUME_COUNTS ? resume.data() : nullptr);
  characters.resize(n);
  if (RESUME_COUNTS) resume.resize(n);
  return {characters, resume, after_line_feed};
}

std::string Show(const std::vector<uint8_t>& text, std::size_t count) {
  std::string shown;
  for (std::size_t i = 0; i <= count; ++i) shown += std::to_string(text[i]) + (i + 1 == count ? " | " : " ");
  return shown;
}

// Every pass the build and processor offer but the portable one, against it; the count of cases compared.
template <ConversionType TYPE, CapitalRule RULE, bool RESUME_COUNTS>
int ExpectSameAsPortable(const std::vector<uint8_t>& text, std::size_t count) {
  int compared = 0;
  for (FirstPass pass : testing::EVERY_FIRST_PASS) {
    if (pass == FirstPass::Portable || !runs::FirstPassOffered(pass)) continue;
    for (bool after_line_feed : {false, true}) {
      const Characters expected = Make<TYPE, RULE, RESUME_COUNTS>(FirstPass::Portable, text, count, after_line_feed);
      const Characters got = Make<TYPE, RULE, RESUME_COUNTS>(pass, text, count, after_line_feed);
      ++compared;
      if (got == expected) continue;
      ADD_FAILURE() << testing::FirstPassName(pass) << " pass, type " << int{TYPE} << ", rule " << int(RULE)
                    << (RESUME_COUNTS ? ", resume counts" : "") << (after_line_feed ? ", after a line feed" : "")
                    << ", input " << Show(text, count);
      return compared;
    }
  }
  return compared;
}

template <ConversionType TYPE>
int ExpectSameAsPortableEveryWay(const std::vector<uint8_t>& text, std::size_t count) {
  return ExpectSameAsPortable<TYPE, CapitalRule::BeforeAToZ, false>(text, count) +
         ExpectSameAsPortable<TYPE, CapitalRule::BeforeAToY, false>(text, count) +
         ExpectSameAsPortable<TYPE, CapitalRule::BeforeAToZ, true>(text, count) +
         ExpectSameAsPortable<TYPE, CapitalRule::BeforeAToY, true>(text, count);
}

int ExpectSameAsPortableEveryType(const std::vector<uint8_t>& text, std::size_t count) {
  return ExpectSameAsPortableEveryWay<NoSpacing>(text, count) +
         ExpectSameAsPortableEveryWay<LineAndPunctuationSpacing>(text, count) +
         ExpectSameAsPortableEveryWay<LineSpacing>(text, count);
}

bool AnyVectorPass() {
  return runs::FirstPassOffered(FirstPass::Sse2) || runs::FirstPassOffered(FirstPass::Avx2);
}

TEST(RunCharactersTest, EveryByteAndPairAtEveryPlaceOfAChunk) {
  if (!AnyVectorPass()) GTEST_SKIP() << "this build or processor has no vector first pass";
  // Each byte value alone, after a line feed (its line start), and after a capital (its follower, and a
  // capital's own mark): placed at every offset across two 32-byte chunks of plain letters, and converted
  // in full and up to and including the pattern's first byte, so that a capital, a line feed or an escape is
  // also the last byte, with the next byte as the follower the pass may read.
  std::vector<std::vector<uint8_t>> patterns;
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    patterns.push_back({byte});
    patterns.push_back({LINE_FEED, byte});
    patterns.push_back({'A', byte});
    patterns.push_back({'Z', byte, LINE_FEED});
  }
  // The offsets about each edge of a 16-byte chunk up to the third 32-byte one.
  std::vector<std::size_t> offsets;
  for (std::size_t offset = 0; offset <= 66; ++offset)
    if (offset % 16 <= 2 || offset % 16 >= 14) offsets.push_back(offset);
  const std::size_t length = 80;
  for (const std::vector<uint8_t>& pattern : patterns) {
    for (std::size_t offset : offsets) {
      std::vector<uint8_t> text(length + 1, 'e');
      std::copy(pattern.begin(), pattern.end(), text.begin() + static_cast<std::ptrdiff_t>(offset));
      ExpectSameAsPortableEveryType(text, length);
      ExpectSameAsPortableEveryType(text, offset + 1);
    }
  }
}

TEST(RunCharactersTest, DenseHostileTextOfEveryLength) {
  if (!AnyVectorPass()) GTEST_SKIP() << "this build or processor has no vector first pass";
  // Texts thick with bytes that need work, so that chunks hold several, next to each other and at their
  // edges, with every count from 1 to past a few chunks, and long ones of the size of a run.
  const std::string kinds = "aaaaeeeeAZzy\n\n\r\t .,:;?!0\x0b\x0c\x1f\x7f\x80\xe0\xff";
  std::mt19937 rng(23);
  int compared = 0;
  for (std::size_t count = 1; count < 200; ++count) {
    std::vector<uint8_t> text(count + 1);
    for (uint8_t& b : text) b = static_cast<uint8_t>(kinds[rng() % kinds.size()]);
    compared += ExpectSameAsPortableEveryType(text, count);
  }
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> text(2049);
    // Long plain stretches between the hostile bytes, so that whole chunks go straight through too.
    for (uint8_t& b : text) b = rng() % 8 == 0 ? static_cast<uint8_t>(kinds[rng() % kinds.size()]) : 'e';
    compared += ExpectSameAsPortableEveryType(text, 2048);
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace novrek
