// The compressor's driver: banner, arguments, and each match of the mask converted to completion in turn.
#pragma once

#include "console.h"
#include "pipeline.h"

namespace novrek {

// Returns the exit status: 99 after the usage text, 1 when a file operation failed for some match, else 0.
int RunCompressor(int argc, const char* const* argv, Console& console, BodyTransform transform_body);

}  // namespace novrek
