// The library's conversions: the programs' own type choice, text analysis and conversion core.
#include "novrek/transform.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "compressor_chain.h"
#include "conversion.h"
#include "file_conversions.h"
#include "memory_stream.h"
#include "text_analysis.h"
#include "transform_stream.h"

namespace novrek {
namespace {

// Wraps the conversion core behind calls that take whole buffers or file paths. Transform and
// Restore each make a streaming context and push all their bytes through StreamWhole, which runs
// Update until the input is used up and then Finish until it reports Ok. The file calls hand paths
// to the conversion code shared with the programs, and the Outcome overloads turn its result into
// a success flag and a message. A type outside 1 to 3 given to TransformFile throws, whereas a
// file failure comes back in the outcome.
ConversionType ToConversionType(Spacing type) {
  const auto value = static_cast<uint8_t>(type);
  if (!IsConversionType(value)) throw std::invalid_argument("novrek: the conversion type must be 1, 2 or 3");
  return static_cast<ConversionType>(value);
}

const CompressorChain& ChainOf(Pipeline pipeline) { return pipeline == Pipeline::Fast ? FAST_CHAIN : LAYERED_CHAIN; }

// All of `size` bytes through a streaming context into `output`, which grows from `expected` bytes as needed.
// False when the context refuses the stream.
template <class Context>
bool StreamWhole(Context& context, const void* input, std::size_t size, std::size_t expected,
                 std::vector<uint8_t>& output) {
  const auto* next = static_cast<const uint8_t*>(input);
  std::size_t filled = 0;
  // At least one block from the start, so that a single doubling in `room` always frees a whole
  // block.
  output.resize(std::max<std::size_t>(expected, BLOCK_SIZE));
  auto room = [&] {
    if (output.size() - filled < BLOCK_SIZE) output.resize(output.size() * 2);
    return output.size() - filled;
  };
  while (size > 0) {
    std::size_t used = 0, written = 0;
    // `room` may move the buffer, so it runs before output.data() is taken for the call.
    const std::size_t capacity = room();
    if (context.Update(next, size, used, output.data() + filled, capacity, written) != Status::Ok) return false;
    filled += written;
    next += used;
    size -= used;
  }
  // Starting at MoreOutput makes Finish run at least once, even for empty input, which skips the
  // loop above.
  for (Status status = Status::MoreOutput; status != Status::Ok;) {
    std::size_t written = 0;
    const std::size_t capacity = room();
    status = context.Finish(output.data() + filled, capacity, written);
    filled += written;
    if (status != Status::Ok && status != Status::MoreOutput) return false;
  }
  output.resize(filled);
  return true;
}

FileOutcome Outcome(const ConversionFailure& failure) {
  if (failure) return {false, DescribeFailure(*failure)};
  return {true, {}};
}

FileOutcome Outcome(FileReport report) { return {report.end == FileEnd::Converted, std::move(report.message)}; }

}  // namespace

TextVerdict AnalyseText(const void* text, std::size_t size, const char* types) {
  TypeChoice choice;
  if (!ParseTypeArgument(types == nullptr ? "" : types, choice))
    throw std::invalid_argument("novrek: the conversion types are digits 1, 2 and 3");
  MemorySource source(static_cast<const uint8_t*>(text), size);
  ByteStatistics statistics;
  CountStatistics(source, statistics);  // memory cannot fail to be read
  TextVerdict verdict;
  verdict.english = EnglishTextTest(statistics);
  // Nothing counted would divide by zero; the verdict then keeps its initial entropy.
  if (statistics.counted_size > 0)
    verdict.entropy = static_cast<double>(EntropySum(statistics)) / static_cast<double>(statistics.counted_size);
  verdict.spacing = static_cast<Spacing>(ChooseType(choice, statistics, static_cast<int64_t>(size)));
  return verdict;
}

std::vector<uint8_t> Transform(const void* text, std::size_t size, Spacing type, Pipeline pipeline) {
  TransformContext context(type, pipeline);
  std::vector<uint8_t> transformed;
  // The first guess is an eighth above the input, 9000 bytes for 8000, and only saves regrowth:
  // StreamWhole enlarges and trims as needed.
  if (!StreamWhole(context, text, size, size + size / 8, transformed)) throw std::logic_error("novrek: transform");
  return transformed;
}

bool IsTransformed(const void* data, std::size_t size) {
  // A buffer shorter than a header passes its own size, so no byte beyond it is offered to the
  // test.
  return IsTransformedHeader(static_cast<const uint8_t*>(data), std::min(size, HEADER_SIZE));
}

bool Restore(const void* data, std::size_t size, std::vector<uint8_t>& text) {
  RestoreContext context;
  if (StreamWhole(context, data, size, size + size / 2, text)) return true;
  // StreamWhole has already overwritten `text` and left it at its working size, so a refused
  // stream must not leave that behind.
  text.clear();
  return false;
}

FileOutcome TransformFile(const std::string& input_path, const std::string& output_path, Spacing type,
                          Pipeline pipeline) {
  // Checked before a file is opened, so a wrong type throws with nothing touched.
  const ConversionType conversion = ToConversionType(type);
  FileError failure;
  InputFile input;
  int64_t size = 0;
  // Read twice, so that a file of unknown size is copied first and converted at the size of its copy.
  if (!OpenConversionInput(input_path, output_path, input, failure, InputFile::Passes::Two) ||
      !input.Rewind(failure) || !input.Size(size, failure))
    return Outcome(failure);
  // The block buffers are kept off the caller's stack.
  const auto buffers = std::make_unique<BlockBuffers>();
  return Outcome(TransformOpenedFile(*buffers, input, size, output_path, conversion, ChainOf(pipeline), nullptr));
}

FileOutcome RestoreFile(const std::string& input_path, const std::string& output_path) {
  return Outcome(RestoreFileAsDecompressor(input_path, output_path));
}

}  // namespace novrek
