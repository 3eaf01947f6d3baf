// What the compressor's file loop asks of a byte pipeline. novrek and novrekf link different pipelines.
#pragma once

#include "block_io.h"
#include "text_format.h"

namespace novrek {

// Converts one file's body: resets the pipeline, binds it to `type`, and puts every byte that it yields into
// `writer` until the end of data. The header is the caller's. Called once per file, so the per-byte path
// lives wholly inside the pipeline.
using BodyTransform = void (*)(BlockReader& reader, BlockWriter& writer, ConversionType type);

void TransformBodyLayered(BlockReader& reader, BlockWriter& writer, ConversionType type);  // novrek
void TransformBodyFast(BlockReader& reader, BlockWriter& writer, ConversionType type);     // novrekf

}  // namespace novrek
