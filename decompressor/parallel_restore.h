// The decompressor's converter for the chunked engine: the push chain's expander and restorer over a task's
// chunk stream, with the same table runs as the one-thread loop.
#pragma once

#include "chunked_engine.h"
#include "conversion.h"
#include "file_io.h"
#include "text_format.h"

namespace novrek {

// Restores the body from byte `start` of `input` on into `output` on the engine's threads; the file's displays
// go to `display` as a BlockReader over `input` would show them.
BodyResult RestoreBodyOnEngine(const PositionalSource& input, uint64_t start, ByteSink& output, ConversionType type,
                               ProgressDisplay* display, int64_t progress_base);

// The body that `input` yields in order (standard input, its header read) into `output` on the engine's threads,
// to the input's end; the displays as a BlockReader over `input` would show them.
BodyResult RestoreStreamOnEngine(ByteSource& input, ByteSink& output, ConversionType type, ProgressDisplay* display,
                                 int64_t progress_base);

// The body of a stream whose size is unknown (a pipe), with the displays of a progress base of 0: on the
// caller's thread while it is small, then, from PARALLEL_MIN_SIZE bytes on, on the engine's threads. Output and
// displays are those of RestoreStream, and so are the failures.
ConversionFailure RestoreUnsizedStream(ByteSource& input, ByteSink& output, ConversionType type,
                                       ProgressDisplay* display);

}  // namespace novrek
