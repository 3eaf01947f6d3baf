#include "transform_stream.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "chunked_engine.h"
#include "fork_child.h"
#include "pass_through.h"
#include "thread_count.h"

namespace novrek {

namespace {

// The bytes the statistics pass counts of a long file: its blocks while fewer than STATISTICS_LIMIT bytes are
// counted, and the one block more.
constexpr int64_t STATISTICS_CAP = (STATISTICS_LIMIT / static_cast<int64_t>(BLOCK_SIZE) + 1) * static_cast<int64_t>(BLOCK_SIZE);

// The buffer of a count without block buffers, one per thread that counts: large reads, as the body's.
uint8_t* CountingBuffer() {
  thread_local const std::unique_ptr<uint8_t[]> buffer(new uint8_t[LARGE_BUFFER_SIZE]);  // not cleared: read into
  return buffer.get();
}

}  // namespace

ConversionFailure CountStatistics(ByteSource& input, ByteStatistics& statistics, BlockBuffers* buffers) {
  uint8_t* const buffer = buffers ? buffers->reader.IdleBuffer() : CountingBuffer();
  const auto read_size = static_cast<int64_t>(buffers ? buffers->reader.ReadSize() : LARGE_BUFFER_SIZE);
  statistics.Clear();
  while (statistics.counted_size < STATISTICS_CAP) {
    const auto wanted = std::min<int64_t>(STATISTICS_CAP - statistics.counted_size, read_size);
    const std::ptrdiff_t got = input.ReadBlock(buffer, static_cast<std::size_t>(wanted));
    if (got < 0) return input.ReadFailure();
    if (got == 0) break;
    // A first read shorter than a header is the whole input.
    if (statistics.counted_size == 0)
      statistics.starts_with_header = IsTransformedHeader(buffer, std::min(static_cast<std::size_t>(got), HEADER_SIZE));
    statistics.Count(buffer, static_cast<std::size_t>(got));
  }
  return std::nullopt;
}

namespace {

// One partial count per worker, added up at the end. One count at a time uses them: calls in several threads
// take turns, as they do on the engine.
struct PartialCounts {
  ByteStatistics partial[engine::THREADS_MAX];
};
std::mutex g_partial_counts_mutex;
PartialCounts g_partial_counts;

// In a fork's child: a count of another thread of the parent may have held the lock; the counts are cleared
// before every use.
void ForgetParentCount() { engine::MakeFreshLock(g_partial_counts_mutex); }

void CountChunk(void* context, int worker, const uint8_t* data, std::size_t size) {
  static_cast<PartialCounts*>(context)->partial[worker].Count(data, size);
}

// The header and the body of `input`'s `size` bytes on the engine's threads; an input that does not hold
// `size` bytes fails as changed while it was read.
ConversionFailure TransformOnEngine(ParallelTransform on_engine, const PositionalSource& input, ByteSink& output,
                                    ConversionType type, ProgressDisplay* display, int64_t size) {
  const BodyResult body = on_engine(input, output, type, display, size);
  return FailureOf(body, input.ReadAtFailure(body.read_error), output, size);
}

// `input`'s `size` bytes from its start, converted into `output` on the engine's threads where they gain, else
// on this one.
ConversionFailure TransformSized(BlockBuffers& buffers, TwoPassInput& input, int64_t size, ByteSink& output,
                                 ConversionType type, const CompressorChain& chain, ProgressDisplay* display) {
  if (engine::UseThreads(size)) return TransformOnEngine(chain.on_engine, input, output, type, display, size);
  SizedSource sized(input, size);
  if (ConversionFailure body = TransformStream(buffers, sized, output, type, chain.body, display, size)) return body;
  return sized.Changed();
}

}  // namespace

ConversionFailure CountStatisticsOnEngine(const PositionalSource& input, ByteStatistics& statistics) {
  engine::StartAfreshInForkChildren<ForgetParentCount>();
  std::lock_guard<std::mutex> lock(g_partial_counts_mutex);
  for (ByteStatistics& p : g_partial_counts.partial) p.Clear();
  int error = 0;
  const int64_t counted = engine::ForEachChunk(input, STATISTICS_CAP, CountChunk, &g_partial_counts, error);
  if (counted < 0) return input.ReadAtFailure(error);
  statistics.Clear();
  uint8_t first[HEADER_SIZE];
  const std::ptrdiff_t got = input.ReadAt(0, first, HEADER_SIZE, error);
  if (got < 0) return input.ReadAtFailure(error);
  statistics.starts_with_header = IsTransformedHeader(first, std::min(static_cast<std::size_t>(got), HEADER_SIZE));
  for (const ByteStatistics& p : g_partial_counts.partial) {
    for (std::size_t b = 0; b < statistics.histogram.size(); ++b) statistics.histogram[b] += p.histogram[b];
    statistics.counted_size += p.counted_size;
  }
  return std::nullopt;
}

ConversionFailure CountInputStatistics(TwoPassInput& input, ByteStatistics& statistics, BlockBuffers* buffers) {
  FileError failure;
  int64_t size = 0;
  if (!input.Size(size, failure)) return failure;
  const ConversionFailure counted =
      engine::UseThreads(size) ? CountStatisticsOnEngine(input, statistics) : CountStatistics(input, statistics, buffers);
  if (counted) return counted;
  // Below the limit the count reads to the end: there it must find the size the input had, or the input was
  // cut or grown while it was counted, and the second pass would convert another file than the one counted.
  // Beyond the limit it may only not exceed that size.
  const int64_t found = statistics.counted_size;
  if (found > size || (found <= STATISTICS_LIMIT && found != size)) return FileError{"read", FileError::CHANGED_WHILE_READ};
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
                                      const CompressorChain& chain, ProgressDisplay* display,
                                      const OutputRules& rules) {
  FileError failure;
  if (!input.Rewind(failure)) return failure;
  AtomicOutputFile output;
  if (!output.Create(output_path, failure, rules)) return failure;
  // The size is the one the input had when opened, which the statistics pass found: an input that changed since
  // would give a torn output.
  if (ConversionFailure body = TransformSized(buffers, input, size, output, type, chain, display)) return body;
  return CloseAndCommit(input, output);
}

ConversionFailure OpenAndCountFile(const std::string& input_path, const std::string& output_path, InputFile& input,
                                   ByteStatistics& statistics, BlockBuffers& buffers) {
  FileError failure;
  // Both passes read the file; one of unknown size (a pseudo-file of /proc or /sys) is copied whole here, first.
  if (!OpenConversionInput(input_path, output_path, input, failure, InputFile::Passes::Two) || !input.Rewind(failure))
    return failure;
  return CountInputStatistics(input, statistics, &buffers);
}

ConversionFailure TransformCountedFile(BlockBuffers& buffers, InputFile& input, const std::string& output_path,
                                       const TypeChoice& types, const ByteStatistics& statistics,
                                       const CompressorChain& chain, ProgressDisplay* display,
                                       const OutputRules& rules) {
  FileError failure;
  int64_t size = 0;
  if (!input.Size(size, failure)) return failure;
  return TransformOpenedFile(buffers, input, size, output_path, ChooseType(types, statistics, size), chain, display,
                             rules);
}

ConversionFailure TransformOrPassThrough(BlockBuffers& buffers, TwoPassInput& input, ByteSink& output,
                                         const TypeChoice& types, const ByteStatistics& statistics,
                                         const CompressorChain& chain, ProgressDisplay* display, bool& passed_through) {
  // The second pass reads what the first did: a regular file that changed in between fails.
  FileError failure;
  int64_t size = 0;
  if (!input.Rewind(failure) || !input.Size(size, failure)) return failure;
  const bool english = EnglishTextTest(statistics);
  passed_through = !english && !statistics.starts_with_header;
  if (passed_through) {
    SizedSource sized(input, size);
    if (ConversionFailure copied = ConvertBody(buffers, sized, output, nullptr, 0, CopyBody)) return copied;
    return sized.Changed();
  }
  const ConversionType type = english ? ChooseType(types, statistics, size) : NoSpacing;
  return TransformSized(buffers, input, size, output, type, chain, display);
}

}  // namespace novrek
