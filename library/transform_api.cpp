// The library's conversions on the programs' own pieces: their argument decoding and text analysis, both
// compressor pipelines, the decompressor's push chain, block buffers and atomic output files.
#include "novrek/transform.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "block_io.h"
#include "command_line.h"
#include "file_io.h"
#include "memory_stream.h"
#include "pipeline.h"
#include "spacing_restorer.h"
#include "text_analysis.h"
#include "text_format.h"

namespace novrek {
namespace {

// The two block buffers of a conversion, 48 KiB together: kept off the caller's stack.
struct Buffers {
  BlockReader reader;
  BlockWriter writer;
};

ConversionType ToConversionType(Spacing type) {
  const auto value = static_cast<uint8_t>(type);
  if (!IsConversionType(value)) throw std::invalid_argument("novrek: the conversion type must be 1, 2 or 3");
  return static_cast<ConversionType>(value);
}

BodyTransform BodyTransformOf(Pipeline pipeline) {
  return pipeline == Pipeline::Fast ? TransformBodyFast : TransformBodyLayered;
}

// Header and body from `source` into `sink`, as the compressor's file loop writes them; the caller flushes.
void TransformStream(Buffers& buffers, ByteSource& source, ByteSink& sink, ConversionType type,
                     Pipeline pipeline) {
  buffers.reader.Reset(&source, nullptr, 0);
  buffers.writer.Reset(&sink);
  buffers.writer.PutByte(type);
  buffers.writer.PutByte(HEADER_MAGIC_FIRST);
  buffers.writer.PutByte(HEADER_MAGIC_SECOND);
  BodyTransformOf(pipeline)(buffers.reader, buffers.writer, type);
}

// The statistics pass of the compressor over memory: the same blocks, the same counting limit.
ByteStatistics CountText(const uint8_t* text, std::size_t size) {
  ByteStatistics statistics;
  std::size_t offset = 0;
  while (offset < size && statistics.counted_size <= STATISTICS_LIMIT) {
    std::size_t block = std::min(BLOCK_SIZE, size - offset);
    statistics.Count(text + offset, block);
    offset += block;
  }
  return statistics;
}

FileOutcome Failure(const FileError& failure) { return {false, DescribeFailure(failure)}; }

}  // namespace

TextVerdict AnalyseText(const void* text, std::size_t size, const char* types) {
  // Decoded exactly as novrek decodes its first argument; the mask is a placeholder.
  const char* const arguments[] = {"novrek", types == nullptr ? "" : types, "-"};
  CompressorArguments decoded;
  if (!DecodeCompressorArguments(3, arguments, decoded))
    throw std::invalid_argument("novrek: the conversion types are digits 1, 2 and 3");
  const ByteStatistics statistics = CountText(static_cast<const uint8_t*>(text), size);
  const int64_t entropy_sum = EntropySum(statistics);
  TextVerdict verdict;
  verdict.english = EnglishTextTest(statistics);
  if (statistics.counted_size > 0)
    verdict.entropy = static_cast<double>(entropy_sum) / static_cast<double>(statistics.counted_size);
  const ConversionType type =
      decoded.forced_type != 0
          ? static_cast<ConversionType>(decoded.forced_type)
          : TypePredictor(decoded.allowed, entropy_sum, statistics.counted_size, static_cast<int64_t>(size));
  verdict.spacing = static_cast<Spacing>(type);
  return verdict;
}

std::vector<uint8_t> Transform(const void* text, std::size_t size, Spacing type, Pipeline pipeline) {
  const ConversionType conversion = ToConversionType(type);
  std::vector<uint8_t> transformed;
  transformed.reserve(HEADER_SIZE + size + size / 8);
  MemorySource source(static_cast<const uint8_t*>(text), size);
  MemorySink sink(transformed);
  auto buffers = std::make_unique<Buffers>();
  TransformStream(*buffers, source, sink, conversion, pipeline);
  buffers->writer.Flush();
  return transformed;
}

bool IsTransformed(const void* data, std::size_t size) {
  return IsTransformedHeader(static_cast<const uint8_t*>(data), std::min(size, HEADER_SIZE));
}

bool Restore(const void* data, std::size_t size, std::vector<uint8_t>& text) {
  text.clear();
  if (!IsTransformed(data, size)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  MemorySource source(bytes + HEADER_SIZE, size - HEADER_SIZE);
  MemorySink sink(text);
  auto buffers = std::make_unique<Buffers>();
  buffers->reader.Reset(&source, nullptr, static_cast<int64_t>(size - HEADER_SIZE));
  buffers->writer.Reset(&sink);
  RestoreBody(buffers->reader, buffers->writer, static_cast<ConversionType>(bytes[0]));
  buffers->writer.Flush();
  return true;
}

FileOutcome TransformFile(const std::string& input_path, const std::string& output_path, Spacing type,
                          Pipeline pipeline) {
  const ConversionType conversion = ToConversionType(type);
  FileError failure;
  InputFile input;
  if (!input.Open(input_path, failure)) return Failure(failure);
  AtomicOutputFile output;
  if (!output.Create(output_path, failure)) return Failure(failure);
  auto buffers = std::make_unique<Buffers>();
  TransformStream(*buffers, input, output, conversion, pipeline);
  buffers->writer.Flush();
  if (buffers->reader.Failed()) return Failure(input.ReadFailure());
  if (buffers->writer.Failed()) return Failure(output.WriteFailure());
  if (!input.Close(failure) || !output.Commit(failure)) return Failure(failure);
  return {true, {}};
}

FileOutcome RestoreFile(const std::string& input_path, const std::string& output_path) {
  FileError failure;
  InputFile input;
  if (!input.Open(input_path, failure)) return Failure(failure);
  uint8_t header[HEADER_SIZE];
  std::ptrdiff_t header_count = input.ReadBlock(header, HEADER_SIZE);
  if (header_count < 0) return Failure(input.ReadFailure());
  if (!IsTransformedHeader(header, static_cast<std::size_t>(header_count))) return {false, "is not NOVREK-file"};
  AtomicOutputFile output;
  if (!output.Create(output_path, failure)) return Failure(failure);
  auto buffers = std::make_unique<Buffers>();
  buffers->reader.Reset(&input, nullptr, 0);
  buffers->writer.Reset(&output);
  RestoreBody(buffers->reader, buffers->writer, static_cast<ConversionType>(header[0]));
  buffers->writer.Flush();
  if (buffers->reader.Failed()) return Failure(input.ReadFailure());
  if (buffers->writer.Failed()) return Failure(output.WriteFailure());
  if (!input.Close(failure) || !output.Commit(failure)) return Failure(failure);
  return {true, {}};
}

}  // namespace novrek
