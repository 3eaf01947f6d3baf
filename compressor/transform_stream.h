// The compressor's conversion, one for every caller: the file loop, the library and any other front end.
#pragma once

#include <cstdint>
#include <string>

#include "conversion.h"
#include "pipeline.h"
#include "text_analysis.h"

namespace novrek {

// The statistics pass: counts `input` from where it stands into `statistics` (cleared first), the whole of it
// or its first STATISTICS_LIMIT bytes and one block more, in blocks of a buffer of its own, and notes whether
// it starts with the header of a transformed file.
ConversionFailure CountStatistics(ByteSource& input, ByteStatistics& statistics);
// The same on the engine's threads, for a source of which they can read any part: the same counts and limit.
ConversionFailure CountStatisticsOnThreads(const PositionalSource& input, ByteStatistics& statistics);
// The same for an opened file, on the engine's threads when the file is large.
ConversionFailure CountFileStatistics(InputFile& input, ByteStatistics& statistics);

// The header and the body of `input`'s `size` bytes on the engine's threads, through `on_threads`; an input that
// does not hold `size` bytes fails as changed while it was read.
ConversionFailure TransformOnEngine(ParallelTransform on_threads, const PositionalSource& input, ByteSink& output,
                                    ConversionType type, ProgressDisplay* display, int64_t size);

// The header for `type` and the body that `transform_body` makes of `input`, into `output`.
ConversionFailure TransformStream(BlockBuffers& buffers, ByteSource& input, ByteSink& output, ConversionType type,
                                  BodyTransform transform_body, ProgressDisplay* display, int64_t progress_base);

// An opened input of `size` bytes, converted from its start into `output_path`, which takes that name only when
// the output is complete. The progress is shown against `size`; an input that does not hold `size` bytes
// when it is read fails as changed while it was read. With `on_threads`, a large input is converted by it on
// the engine's threads instead.
ConversionFailure TransformOpenedFile(BlockBuffers& buffers, InputFile& input, int64_t size,
                                      const std::string& output_path, ConversionType type,
                                      BodyTransform transform_body, ProgressDisplay* display,
                                      ParallelTransform on_threads = nullptr);

}  // namespace novrek
