// The compressor's driver: banner, arguments, and each match of the mask converted to completion in turn.
#pragma once

#include "console.h"
#include "compressor_chain.h"

namespace novrek {

// Returns the exit status: 99 after the usage text, 1 when a file operation failed for some match, else 0.
// The console is standard output, or standard error when the mask "-" puts the data on standard output.
// `program_name` is what --version shows; `chain` is the program's own.
int RunCompressor(int argc, const char* const* argv, const char* program_name, const CompressorChain& chain);

}  // namespace novrek
