// The text test, the integer entropy estimate with its console form, and the conversion-type prediction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_analysis.h"

namespace novrek {
namespace {

// Counts a text into a byte histogram, the common starting point of these tests. The text test
// judges the histogram directly, while EntropySum reduces it to a whole number that is then
// divided by the byte count, either for display or for the comparison with 4.5 in TypePredictor.
// The predictor also takes the file size as a separate argument, so the tables can pass hand-made
// sums and sizes without building a text. Expected values sit on or right beside a threshold or
// rounding tie where they can.
ByteStatistics StatisticsOf(const std::string& text) {
  ByteStatistics statistics;
  statistics.Count(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return statistics;
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// The text characters of the English test, as the manual pages list them: tab, LF, CR, space, '!' and '+' to
// 'z', each an inclusive range of byte values.
struct ByteRange {
  int first, last;
};
// The gap between '!' and '+' leaves out bytes 34 to 42, from the double quote to '*'. Bytes from
// 123, '{', upwards are outside too.
constexpr ByteRange TEXT_CHARACTERS[] = {{'\t', '\t'}, {'\n', '\n'}, {'\r', '\r'}, {' ', ' '}, {'!', '!'}, {'+', 'z'}};

TEST(ByteStatisticsTest, CountsEveryByteAcrossBlocks) {
  std::string block;
  // 37 is odd, so any 256 consecutive steps visit each byte value once. 1003 is 3 x 256 + 235, so
  // the values occur three or four times and a shifted or skipped bin shows up.
  for (int i = 0; i < 1003; ++i) block += static_cast<char>((i * 37) % 256);
  ByteStatistics statistics;
  statistics.Count(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  // The second call must add to the first, giving 1003 + 7 = 1010 bytes, and raise the bins 0, 37,
  // 74, 111, 148, 185 and 222 once more.
  statistics.Count(reinterpret_cast<const uint8_t*>(block.data()), 7);
  std::vector<uint32_t> expected(256, 0);
  for (int i = 0; i < 1003; ++i) ++expected[(i * 37) % 256];
  for (int i = 0; i < 7; ++i) ++expected[(i * 37) % 256];
  EXPECT_EQ(statistics.counted_size, 1010);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(statistics.histogram[b], expected[b]) << "byte " << b;
  // Bin 0 was counted in both blocks, so a leftover count would be seen there.
  statistics.Clear();
  EXPECT_EQ(statistics.counted_size, 0);
  EXPECT_EQ(statistics.histogram[0], 0u);
}

TEST(EnglishTextTestTest, MoreThanSixtyPercentTextCharacters) {
  // The comparison is strict: 3 of 5 is exactly 0.6 and fails, 4 of 5 is 0.8 and passes. Empty
  // input has no share to compare and must give false.
  struct Case {
    const char* name;
    std::string input;
    bool english;
  } cases[] = {
      {"3 of 5 text characters: exactly 0.6 fails", std::string("abc") + '\x01' + '\x02', false},
      {"4 of 5 passes", std::string("abcd") + '\x01', true},
      {"double quotes only", Repeat('"', 40), false},
      {"apostrophes, parentheses and asterisks", "''(())**", false},
      {"'#' to '*' and braces", "#$%&'()*{|}~", false},
      {"high bytes only", Repeat('\xc8', 100) + Repeat('\x80', 50) + Repeat('\xff', 5), false},
      {"lines ending in a lone CR", "one\rtwo\rthree\r", true},
      {"lines ending in a lone LF", "one\ntwo\nthree\n", true},
      {"tabs count as text", Repeat('\t', 10), true},
      {"one letter repeated", Repeat('e', 1000), true},
      {"empty", "", false},
      {"the bounds '+' and 'z'", "+z", true},
      {"the neighbours '*' and '{'", "*{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EnglishTextTest(StatisticsOf(c.input)), c.english) << c.name;
}

TEST(EnglishTextTestTest, EachByteValueAlone) {
  // In a text of one repeated byte the share of text characters is either 0 or 1, so the result
  // tells directly whether that byte counts as text.
  bool text_character[256] = {};
  for (const ByteRange& range : TEXT_CHARACTERS)
    for (int b = range.first; b <= range.last; ++b) text_character[b] = true;
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(EnglishTextTest(StatisticsOf(Repeat(static_cast<char>(b), 10))), text_character[b]) << "byte " << b;
}

TEST(EntropyTest, SumsAndTheirConsoleForm) {
  // 8 letters 4 times each and 16 letters twice each: 64 letters, sum 288, estimate exactly 4.5.
  std::string sixty_four;
  // The first 8 letters have a share of 1/16, worth 4 bits each, and the other 16 a share of 1/32,
  // worth 5 bits. That makes 32 x 4 + 32 x 5 = 288.
  for (int i = 0; i < 8; ++i) sixty_four += Repeat(static_cast<char>('a' + i), 4);
  for (int i = 8; i < 24; ++i) sixty_four += Repeat(static_cast<char>('a' + i), 2);
  std::string all_values;
  for (int k = 0; k < 3; ++k)
    for (int b = 0; b < 256; ++b) all_values += static_cast<char>(b);
  // 199995 a's and five other letters once: 5 x 17 = 85 over 200000, the tie 0.000425.
  std::string tie = Repeat('a', 199995) + "bcdef";

  // The sum adds whole bits per byte, with the fraction dropped. In "aaab" the b has share 1/4 and
  // gives 2, while each a, at about 0.4 bits, gives 0; 2 over 4 shows as 0.50000. Likewise a
  // letter seen once in 200000 gives 17, not 17.6.
  struct Case {
    const char* name;
    std::string input;
    int64_t sum;
    const char* shown;
  } cases[] = {
      {"64 letters", sixty_four, 288, " 4.50000"},
      {"aaab", "aaab", 2, " 0.50000"},
      {"one value repeated", Repeat('x', 12345), 0, " 0.00000"},
      {"0 and 255 in equal numbers", Repeat('\0', 50) + Repeat('\xff', 50), 100, " 1.00000"},
      {"all 256 values in equal numbers", all_values, 8 * 768, " 8.00000"},
      {"a tie at the fifth decimal rounds upward", tie, 85, " 0.00043"},
      {"empty", "", 0, " 0.00000"},
  };
  // Guards the hand-made counts, on which the expected sum of 288 rests.
  ASSERT_EQ(sixty_four.size(), 64u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteStatistics statistics = StatisticsOf(c.input);
    EXPECT_EQ(EntropySum(statistics), c.sum);
    EXPECT_EQ(FormatEntropyEstimate(EntropySum(statistics), statistics.counted_size), c.shown);
  }
}

TEST(EntropyTest, FormatRoundsHalvesUpwardOnTheExactRatio) {
  // 1 / 200000 is 0.000005, a tie that goes up to 0.00001, while 1 / 200001 lies just below and
  // shows as zero. The tie has to be decided on the integers, since a binary fraction may fall
  // slightly to either side of it. 4499999 / 1000000 shows as 4.50000 although it is below 4.5, so
  // the shown text cannot replace the sum when a type is chosen. A size of zero gives zero without
  // a division.
  struct Case {
    int64_t sum, size;
    const char* shown;
  } cases[] = {
      {85, 200000, " 0.00043"},     {84, 200000, " 0.00042"},  {1, 200000, " 0.00001"},
      {1, 200001, " 0.00000"},      {1, 8, " 0.12500"},        {1, 3, " 0.33333"},
      {2, 3, " 0.66667"},           {8, 1, " 8.00000"},        {799999, 100000, " 7.99999"},
      {7999995, 1000000, " 8.00000"}, {4499999, 1000000, " 4.50000"}, {0, 0, " 0.00000"},
      {0, 7, " 0.00000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatEntropyEstimate(c.sum, c.size), c.shown) << c.sum << " / " << c.size;
}

TEST(EntropyTest, LargeInputsDoNotOverflowTheSum) {
  // 256 values, each 2^23 - 1 times: 2,147,483,392 bytes counted, estimate 8, a sum beyond 32 bits.
  ByteStatistics statistics;
  // The histogram is filled directly, which spares a text of 2 GB. The size must then be set by
  // hand to match the bins. With equal bins each share is 1/256, exactly 8 bits.
  for (auto& count : statistics.histogram) count = (1u << 23) - 1;
  statistics.counted_size = 256 * static_cast<int64_t>((1u << 23) - 1);
  EXPECT_EQ(EntropySum(statistics), 8 * statistics.counted_size);
  EXPECT_EQ(FormatEntropyEstimate(EntropySum(statistics), statistics.counted_size), " 8.00000");
  // The flags stand for types 1, 2 and 3, in that order.
  AllowedTypes all{true, true, true};
  EXPECT_EQ(TypePredictor(all, EntropySum(statistics), statistics.counted_size, statistics.counted_size), NoSpacing);
}

TEST(TypePredictorTest, EveryAllowedSetUnderEachCondition) {
  // The three results are for an estimate of at least 4.5, a lower one with a small file, and a
  // lower one with a large file. The result need not belong to the allowed set: with type 2 alone,
  // a high estimate still gives type 3, and with type 1 alone, a low one gives type 2 or 3. That
  // last row also turns the sizes round, with type 2 for the small file where the full set gives
  // type 3.
  struct Row {
    const char* set;
    AllowedTypes allowed;
    ConversionType high, low_small, low_large;
  } rows[] = {
      {"123", {true, true, true}, NoSpacing, LineSpacing, LineAndPunctuationSpacing},
      {"12", {true, true, false}, NoSpacing, LineAndPunctuationSpacing, LineAndPunctuationSpacing},
      {"13", {true, false, true}, NoSpacing, LineSpacing, LineSpacing},
      {"23", {false, true, true}, LineSpacing, LineSpacing, LineAndPunctuationSpacing},
      {"1 only", {true, false, false}, NoSpacing, LineAndPunctuationSpacing, LineSpacing},
      {"2 only", {false, true, false}, LineSpacing, LineAndPunctuationSpacing, LineAndPunctuationSpacing},
      {"3 only", {false, false, true}, LineSpacing, LineSpacing, LineSpacing},
      {"none (empty argument)", {false, false, false}, LineSpacing, LineAndPunctuationSpacing, LineSpacing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("allowed ") + row.set);
    // 288 / 64 is exactly 4.5; 287 / 64 just below it. The size rule reads the file size, not the count.
    EXPECT_EQ(TypePredictor(row.allowed, 288, 64, 64), row.high);
    EXPECT_EQ(TypePredictor(row.allowed, 288, 64, 5000000), row.high) << "size does not matter above 4.5";
    // 160000 is the last small size and 160001 the first large one. 287 / 64 is about 4.48.
    EXPECT_EQ(TypePredictor(row.allowed, 287, 64, 160000), row.low_small);
    EXPECT_EQ(TypePredictor(row.allowed, 287, 64, 160001), row.low_large);
    EXPECT_EQ(TypePredictor(row.allowed, 0, 64, 1), row.low_small);
  }
}

TEST(TypePredictorTest, ThresholdsOnRealStatistics) {
  std::string sixty_four;
  for (int i = 0; i < 8; ++i) sixty_four += Repeat(static_cast<char>('a' + i), 4);
  for (int i = 8; i < 24; ++i) sixty_four += Repeat(static_cast<char>('a' + i), 2);
  ByteStatistics statistics = StatisticsOf(sixty_four);
  const AllowedTypes all{true, true, true};
  EXPECT_EQ(TypePredictor(all, EntropySum(statistics), statistics.counted_size, 64), NoSpacing)
      << "an estimate of exactly 4.5 is high";

  // A single repeated letter has a sum of 0, so the estimate is low for both texts and the one
  // extra byte alone changes the type.
  const std::string small = Repeat('e', 160000);
  const std::string large = Repeat('e', 160001);
  ByteStatistics small_statistics = StatisticsOf(small), large_statistics = StatisticsOf(large);
  EXPECT_EQ(TypePredictor(all, EntropySum(small_statistics), small_statistics.counted_size, 160000), LineSpacing);
  EXPECT_EQ(TypePredictor(all, EntropySum(large_statistics), large_statistics.counted_size, 160001),
            LineAndPunctuationSpacing);
  const AllowedTypes eleven{true, false, false};
  // With type 1 alone allowed, the same two sizes give the opposite types.
  EXPECT_EQ(TypePredictor(eleven, 0, 160000, 160000), LineAndPunctuationSpacing);
  EXPECT_EQ(TypePredictor(eleven, 0, 160001, 160001), LineSpacing);
}

}  // namespace
}  // namespace novrek
