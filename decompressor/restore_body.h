// The decompressor's body loop over block buffers: the one-thread restore of every caller.
#pragma once

#include "block_io.h"
#include "text_format.h"

namespace novrek {

// Decodes every body byte that `reader` delivers into `writer`, then finishes; a fresh expander and restorer
// per call are the per-file reset. The caller flushes.
void RestoreBody(BlockReader& reader, BlockWriter& writer, ConversionType type);

}  // namespace novrek
