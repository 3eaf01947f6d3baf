#include "transform_stream.h"

#include <algorithm>

namespace novrek {

ConversionFailure CountStatistics(ByteSource& input, ByteStatistics& statistics) {
  uint8_t block[BLOCK_SIZE];
  statistics.Clear();
  while (statistics.counted_size <= STATISTICS_LIMIT) {
    const std::ptrdiff_t got = input.ReadBlock(block, BLOCK_SIZE);
    if (got < 0) return input.ReadFailure();
    if (got == 0) break;
    // A first block shorter than a header is the whole input.
    if (statistics.counted_size == 0)
      statistics.starts_with_header = IsTransformedHeader(block, std::min(static_cast<std::size_t>(got), HEADER_SIZE));
    statistics.Count(block, static_cast<std::size_t>(got));
  }
  return std::nullopt;
}

ConversionFailure TransformStream(BlockBuffers& buffers, ByteSource& input, ByteSink& output, ConversionType type,
                                  BodyTransform transform_body, ProgressDisplay* display, int64_t progress_base) {
  return ConvertBody(buffers, input, output, display, progress_base, [&](BlockReader& reader, BlockWriter& writer) {
    PutHeader(writer, type);
    transform_body(reader, writer, type);
  });
}

ConversionFailure TransformOpenedFile(BlockBuffers& buffers, InputFile& input, int64_t size,
                                      const std::string& output_path, ConversionType type,
                                      BodyTransform transform_body, ProgressDisplay* display) {
  FileError failure;
  if (!input.Rewind(failure)) return failure;
  AtomicOutputFile output;
  if (!output.Create(output_path, failure)) return failure;
  // The size was taken after the statistics pass: an input that changed since would give a torn output.
  SizedSource sized(input, size);
  if (ConversionFailure body = TransformStream(buffers, sized, output, type, transform_body, display, size))
    return body;
  if (ConversionFailure changed = sized.Changed()) return changed;
  return CloseAndCommit(input, output);
}

}  // namespace novrek
