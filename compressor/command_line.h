// The compressor's command line: NOVREK <type_of_conversion> <Mask> [Ext].
#pragma once

#include <cstdint>
#include <string>

#include "console.h"
#include "program_options.h"
#include "text_analysis.h"

namespace novrek {

struct CompressorArguments {
  TypeChoice types;
  std::string mask;
  std::string extension;  // with its dot
};

// False when the usage text is due: fewer than two arguments, an empty type argument, or a character other than
// 1, 2, 3 in it.
bool DecodeCompressorArguments(int argc, const char* const* argv, CompressorArguments& arguments);

// "NOVREK Var.B" and the usage text.
extern const ProgramTexts COMPRESSOR_TEXTS;

}  // namespace novrek
