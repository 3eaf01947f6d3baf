// What the compressor's file loop asks of a byte pipeline. novrek and novrekf link different pipelines.
#pragma once

#include "block_io.h"
#include "chunked_engine.h"
#include "file_io.h"
#include "text_format.h"

namespace novrek {

// Converts one file's body: resets the pipeline, binds it to `type`, and puts every byte that it yields into
// `writer` until the end of data. The header is the caller's. Called once per file, so the per-byte path
// lives wholly inside the pipeline.
using BodyTransform = void (*)(BlockReader& reader, BlockWriter& writer, ConversionType type);

void TransformBodyLayered(BlockReader& reader, BlockWriter& writer, ConversionType type);  // novrek
void TransformBodyFast(BlockReader& reader, BlockWriter& writer, ConversionType type);     // novrekf

// The same conversion, header included, of a large file from its first byte on the engine's threads; the
// displays are those a BlockReader over `input` would show.
using ParallelTransform = engine::BodyResult (*)(const PositionalSource& input, ByteSink& output, ConversionType type,
                                                 ProgressDisplay* display, int64_t progress_base);

engine::BodyResult TransformLayeredOnThreads(const PositionalSource& input, ByteSink& output, ConversionType type,
                                             ProgressDisplay* display, int64_t progress_base);  // novrek
engine::BodyResult TransformFastOnThreads(const PositionalSource& input, ByteSink& output, ConversionType type,
                                          ProgressDisplay* display, int64_t progress_base);  // novrekf

}  // namespace novrek
