// Byte statistics, the text test, the entropy estimate and the type prediction, all in integers.
#include "text_analysis.h"

#include <cstdio>

namespace novrek {
namespace {

constexpr bool IsTextCharacter(int b) {
  return b == 9 || b == 10 || b == 13 || b == 32 || b == 33 || (b >= 43 && b <= 122);
}

// floor(log2 q) for q >= 1.
int HighestBit(uint32_t q) {
  // Halves q until nothing is left and counts the halvings after the first: 5 goes 2, 1, 0 and
  // gives 2. A q of 0 would also give 0.
  int bit = 0;
  while (q >>= 1) ++bit;
  return bit;
}

}  // namespace

// Adds to what is already counted, so an input can arrive in blocks of any size; Clear starts a
// new count. The header flag is left to the caller.
void ByteStatistics::Count(const uint8_t* block, std::size_t size) {
  // Four tables, so that runs of one byte value do not wait on the same counter.
  uint32_t lanes[4][256] = {};
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    ++lanes[0][block[i]];
    ++lanes[1][block[i + 1]];
    ++lanes[2][block[i + 2]];
    ++lanes[3][block[i + 3]];
  }
  // The last one to three bytes, when size is no multiple of 4.
  for (; i < size; ++i) ++lanes[0][block[i]];
  for (int b = 0; b < 256; ++b) histogram[b] += lanes[0][b] + lanes[1][b] + lanes[2][b] + lanes[3][b];
  counted_size += static_cast<int64_t>(size);
}

bool EnglishTextTest(const ByteStatistics& statistics) {
  int64_t text = 0;
  for (int b = 0; b < 256; ++b)
    if (IsTextCharacter(b)) text += statistics.histogram[b];
  // Cross-multiplied to stay in integers. Exactly 60 % fails (60 of 100: 300 > 300), and so does
  // an empty input.
  return 5 * text > 3 * statistics.counted_size;
}

int64_t EntropySum(const ByteStatistics& statistics) {
  // Fits 32 bits, as the statistics pass stops counting below 2^31.
  const uint32_t size = static_cast<uint32_t>(statistics.counted_size);
  int64_t sum = 0;
  // The quotient is cut before its logarithm: 30 of 100 bytes give 100 / 30 = 3, so 1 bit each and
  // 30 in the sum. Skipping zero counts also avoids a division by zero.
  for (uint32_t count : statistics.histogram)
    if (count != 0) sum += static_cast<int64_t>(HighestBit(size / count)) * count;
  return sum;
}

// Adding half the divisor before dividing rounds halves upward: a sum of 677 over 100 bytes gives
// 135400100 / 200 = 677000, shown as " 6.77000".
std::string FormatEntropyEstimate(int64_t entropy_sum, int64_t counted_size) {
  // Exact rounding of the ratio of two integers; a double could not hold a tie such as 0.000425.
  int64_t scaled = counted_size == 0 ? 0 : (2 * 100000 * entropy_sum + counted_size) / (2 * counted_size);
  char text[32];
  std::snprintf(text, sizeof text, "%2lld.%05lld", static_cast<long long>(scaled / 100000),
                static_cast<long long>(scaled % 100000));
  return text;  // the estimate lies in 0..8, so this is always 8 columns
}

ConversionType TypePredictor(const AllowedTypes& allowed, int64_t entropy_sum, int64_t counted_size,
                             int64_t file_size) {
  // Without the size check an empty input would count as high entropy, since 0 >= 0.
  bool high_entropy = counted_size > 0 && 2 * entropy_sum >= 9 * counted_size;  // estimate >= 4.5
  if (high_entropy) return allowed.type1 ? NoSpacing : LineSpacing;
  if (file_size <= SMALL_FILE_LIMIT) return allowed.type3 ? LineSpacing : LineAndPunctuationSpacing;
  return allowed.type2 ? LineAndPunctuationSpacing : LineSpacing;
}

InputVerdict JudgeInput(const ByteStatistics& statistics) {
  if (statistics.starts_with_header) return InputVerdict::AlreadyTransformed;
  return EnglishTextTest(statistics) ? InputVerdict::Convert : InputVerdict::NotEnglish;
}

std::string NotEnglishMessage(const ByteStatistics& statistics) {
  return ENTROPY_LABEL + FormatEntropyEstimate(EntropySum(statistics), statistics.counted_size) + NOT_ENGLISH;
}

bool ParseTypeArgument(std::string_view argument, TypeChoice& choice) {
  choice = TypeChoice();
  if (argument.empty()) return false;
  const std::string_view judged = argument.substr(0, TYPE_ARGUMENT_LIMIT);
  for (char digit : judged) {
    switch (digit) {
      case '1': choice.allowed.type1 = true; break;
      case '2': choice.allowed.type2 = true; break;
      case '3': choice.allowed.type3 = true; break;
      default: return false;
    }
  }
  // Length decides, not the set: "1" forces type 1, while "11" only allows it and leaves the
  // choice to TypePredictor.
  choice.forced_type = judged.size() == 1 ? static_cast<uint8_t>(judged[0] - '0') : 0;
  return true;
}

ConversionType ChooseType(const TypeChoice& choice, const ByteStatistics& statistics, int64_t file_size) {
  if (choice.forced_type != 0) return static_cast<ConversionType>(choice.forced_type);
  return TypePredictor(choice.allowed, EntropySum(statistics), statistics.counted_size, file_size);
}

}  // namespace novrek
