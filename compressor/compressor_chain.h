// What a compressor program is to the conversion core: its chain, bound to each conversion type, in the three
// places a chain runs. novrek and novrekf each link one (compressor/layers/, compressor/fast/).
#pragma once

#include <cstdint>

#include "block_io.h"
#include "conversion.h"
#include "file_io.h"
#include "streaming_transform.h"
#include "text_format.h"

namespace novrek {

// One file's body: every byte the chain yields from `reader` into `writer`, to the end of data. The header is
// the caller's.
using BodyTransform = void (*)(BlockReader& reader, BlockWriter& writer, ConversionType type);

// The header and the body of a large input from its first byte on, on the engine's threads; the displays are
// those a BlockReader over `input` would show against `progress_base`.
using ParallelTransform = BodyResult (*)(const PositionalSource& input, ByteSink& output, ConversionType type,
                                         ProgressDisplay* display, int64_t progress_base);

struct CompressorChain {
  BodyTransform body;            // the file loops, and the body of a small input
  ParallelTransform on_engine;   // a large input, on every core
  ChainPumpFactory stream_pump;  // the library's streaming contexts, fed in chunks
};

extern const CompressorChain LAYERED_CHAIN;  // novrek's, in novrek_layers
extern const CompressorChain FAST_CHAIN;     // novrekf's, in novrek_fast

}  // namespace novrek
