// The decompressor's converter for the chunked engine: the push chain's expander and restorer over a task's
// chunk stream, with the same table runs as the one-thread loop.
#pragma once

#include "chunked_engine.h"
#include "file_io.h"
#include "text_format.h"

namespace novrek {

// Restores the body from byte `start` of `input` on into `output` on the engine's threads; the file's displays
// go to `display` as a BlockReader over `input` would show them.
engine::BodyResult RestoreBodyInParallel(const PositionalSource& input, uint64_t start, ByteSink& output, ConversionType type,
                                         ProgressDisplay* display, int64_t progress_base);

}  // namespace novrek
