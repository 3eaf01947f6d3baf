// Byte statistics of an input: is it English text, its integer entropy estimate, and its conversion type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text_format.h"

namespace novrek {

// The statistics pass counts at most this many bytes and then one more block.
constexpr int64_t STATISTICS_LIMIT = 2147459071;  // 2^31 - 1 - BLOCK_SIZE
constexpr int64_t SMALL_FILE_LIMIT = 160000;

struct ByteStatistics {
  std::array<uint32_t, 256> histogram{};
  int64_t counted_size = 0;
  bool starts_with_header = false;  // the counted bytes begin as a transformed file does

  void Clear() { *this = ByteStatistics(); }
  void Count(const uint8_t* block, std::size_t size);
};

// Which types the command line names; a predicted type may still lie outside a set of one.
struct AllowedTypes {
  bool type1 = false, type2 = false, type3 = false;
};

// What the compressor does with a counted input: a transformed file, converted again, would pass its codes off
// as text, and a text that fails the English test would not gain; both are left alone.
enum class InputVerdict { Convert, AlreadyTransformed, NotEnglish };
InputVerdict JudgeInput(const ByteStatistics& statistics);

// The words that follow an input's name for the files left alone; a text that fails the English test gets its
// estimate (FormatEntropyEstimate) between the first two.
constexpr char ALREADY_TRANSFORMED[] = "is NOVREK-file already";
constexpr char ENTROPY_LABEL[] = "Entropy=";
constexpr char NOT_ENGLISH[] = "seems to be not english text";
// The three put together: "Entropy= 6.77000seems to be not english text".
std::string NotEnglishMessage(const ByteStatistics& statistics);

// More than 60 % of the counted bytes are text characters (tab, CR, LF, space, '!' and '+' to 'z').
bool EnglishTextTest(const ByteStatistics& statistics);

// Sum over the byte values that occur of count x floor(log2(size div count)); the estimate in bits per byte
// is this sum divided by the counted size.
int64_t EntropySum(const ByteStatistics& statistics);

// The estimate as the console shows it: 5 decimals, halves rounded upward, right-aligned in 8 columns.
// An empty input estimates 0.
std::string FormatEntropyEstimate(int64_t entropy_sum, int64_t counted_size);

ConversionType TypePredictor(const AllowedTypes& allowed, int64_t entropy_sum, int64_t counted_size,
                             int64_t file_size);

// What the type argument ("123", "13", "2", ...) asks for: the types to choose from, or one forced type.
struct TypeChoice {
  AllowedTypes allowed;
  uint8_t forced_type = 0;  // the digit when the (cut) argument is one character, else 0
};

// The type argument is judged on its first 67 characters only.
constexpr std::size_t TYPE_ARGUMENT_LIMIT = 67;

// False for an empty argument, which names no type, and for any character other than 1, 2 and 3 among those
// judged.
bool ParseTypeArgument(std::string_view argument, TypeChoice& choice);

// The forced type, else the predicted one, for a file of `file_size` bytes with these statistics.
ConversionType ChooseType(const TypeChoice& choice, const ByteStatistics& statistics, int64_t file_size);

}  // namespace novrek
