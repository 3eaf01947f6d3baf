// The decompressor's driver: banner, mask, and each transformed file restored to completion in turn.
#pragma once

#include "console.h"

namespace novrek {

// Returns the exit status: 99 after the usage text, 1 when a file operation failed for some match, else 0.
// The console is standard output, or standard error when the mask "-" puts the data on standard output.
int RunDecompressor(int argc, const char* const* argv);

}  // namespace novrek
