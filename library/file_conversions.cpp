// The file calls with the programs' decisions: the file loops' own steps, without the console, ending in the
// words the programs print after a file's name.
#include "file_conversions.h"

#include <memory>
#include <optional>

#include "conversion.h"
#include "restore_stream.h"
#include "transform_stream.h"

namespace novrek {
namespace {

FileReport Failed(const FileError& failure) { return {FileEnd::Failed, DescribeFailure(failure)}; }

FileReport Ended(const ConversionFailure& failure) {
  if (failure) return Failed(*failure);
  return {FileEnd::Converted, {}};
}

}  // namespace

// The block buffers are kept off the caller's stack, one set per call, so that calls in several
// threads at once share nothing.
FileReport TransformFileAsCompressor(const std::string& input_path, const std::string& output_path,
                                     const TypeChoice& types, const CompressorChain& chain) {
  InputFile input;
  ByteStatistics statistics;
  const auto buffers = std::make_unique<BlockBuffers>();
  if (ConversionFailure counted = OpenAndCountFile(input_path, output_path, input, statistics, *buffers))
    return Failed(*counted);
  switch (JudgeInput(statistics)) {
    case InputVerdict::AlreadyTransformed: return {FileEnd::LeftAlone, ALREADY_TRANSFORMED};
    case InputVerdict::NotEnglish: return {FileEnd::LeftAlone, NotEnglishMessage(statistics)};
    case InputVerdict::Convert: break;
  }
  return Ended(TransformCountedFile(*buffers, input, output_path, types, statistics, chain, nullptr));
}

FileReport RestoreFileAsDecompressor(const std::string& input_path, const std::string& output_path) {
  FileError failure;
  InputFile input;
  if (!OpenConversionInput(input_path, output_path, input, failure)) return Failed(failure);
  std::optional<ConversionType> type;
  if (ConversionFailure read = ReadHeader(input, type)) return Failed(*read);
  if (!type) return {FileEnd::LeftAlone, NOT_TRANSFORMED};
  const auto buffers = std::make_unique<BlockBuffers>();
  return Ended(RestoreOpenedFile(*buffers, input, *type, output_path, nullptr));
}

}  // namespace novrek
