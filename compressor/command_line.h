// The compressor's command line: NOVREK <type_of_conversion> <Mask> [Ext].
#pragma once

#include <cstdint>
#include <string>

#include "console.h"
#include "text_analysis.h"

namespace novrek {

struct CompressorArguments {
  AllowedTypes allowed;
  uint8_t forced_type = 0;  // the digit when the (cut) first argument is one character, else 0
  std::string mask;
  std::string extension;  // with its dot
};

// The first argument is judged on its first 67 characters only.
constexpr std::size_t TYPE_ARGUMENT_LIMIT = 67;

// False when the usage text is due: fewer than two arguments, or a character other than 1, 2, 3.
bool DecodeCompressorArguments(int argc, const char* const* argv, CompressorArguments& arguments);

void PrintCompressorBanner(Console& console);
void PrintCompressorUsage(Console& console);

}  // namespace novrek
