// The compressor's conversion, one for every caller: the file loop, the library and any other front end.
#pragma once

#include <cstdint>
#include <string>

#include "compressor_chain.h"
#include "conversion.h"
#include "text_analysis.h"

namespace novrek {

// The storage of one file's conversion, in either direction: one for each file converted at a time.
struct FileWork {
  BlockBuffers buffers;
  ByteStatistics statistics;
};

// The statistics pass: counts `input` from where it stands into `statistics` (cleared first), the whole of it
// or its first STATISTICS_LIMIT bytes and one block more, and notes whether it starts with the header of a
// transformed file. It reads into the reader's buffer of `buffers`, those of the conversion that follows, which
// hold nothing until it starts; without them, into a buffer of the thread's own.
ConversionFailure CountStatistics(ByteSource& input, ByteStatistics& statistics, BlockBuffers* buffers = nullptr);
// The same on the engine's threads, for a source of which they can read any part: the same counts and limit.
ConversionFailure CountStatisticsOnEngine(const PositionalSource& input, ByteStatistics& statistics);
// The same for an input read twice (a file, standard input), from its start: on the engine's threads when it is
// large. An input whose count does not end at the size it had when opened fails as changed while it was read.
ConversionFailure CountInputStatistics(TwoPassInput& input, ByteStatistics& statistics,
                                       BlockBuffers* buffers = nullptr);

// The header for `type` and the body that `transform_body` makes of `input`, into `output`.
ConversionFailure TransformStream(BlockBuffers& buffers, ByteSource& input, ByteSink& output, ConversionType type,
                                  BodyTransform transform_body, ProgressDisplay* display, int64_t progress_base);

// An opened input of `size` bytes, converted from its start into `output_path`, which takes that name only when
// the output is complete. The progress is shown against `size`; an input that does not hold `size` bytes
// when it is read fails as changed while it was read. A large input is converted on the engine's threads.
// `rules` say whether a file of the name may be replaced and whether the commit must reach the disk.
ConversionFailure TransformOpenedFile(BlockBuffers& buffers, InputFile& input, int64_t size,
                                      const std::string& output_path, ConversionType type,
                                      const CompressorChain& chain, ProgressDisplay* display,
                                      const OutputRules& rules = {});

// A file's conversion as the compressor makes it, in three steps around which a caller reports: the input
// opened and counted (OpenAndCountFile), judged (JudgeInput), and converted with the type `types` choose for
// its size and statistics (TransformCountedFile), the count reading into the conversion's `buffers`.
ConversionFailure OpenAndCountFile(const std::string& input_path, const std::string& output_path, InputFile& input,
                                   ByteStatistics& statistics, BlockBuffers& buffers);
ConversionFailure TransformCountedFile(BlockBuffers& buffers, InputFile& input, const std::string& output_path,
                                       const TypeChoice& types, const ByteStatistics& statistics,
                                       const CompressorChain& chain, ProgressDisplay* display,
                                       const OutputRules& rules = {});

// The second pass of an input whose first pass counted `statistics`, for an output that must give the input
// back whatever it holds (standard output): English text is converted with the type `types` choose; anything
// else is written through unchanged (`passed_through`, no display), unless it would pass for a transformed
// file, which is converted with type 1 instead so that a reader does not take its first bytes for a header.
// The input is rewound first; one that changed since its first pass fails as changed while it was read.
ConversionFailure TransformOrPassThrough(BlockBuffers& buffers, TwoPassInput& input, ByteSink& output,
                                         const TypeChoice& types, const ByteStatistics& statistics,
                                         const CompressorChain& chain, ProgressDisplay* display, bool& passed_through);

}  // namespace novrek
