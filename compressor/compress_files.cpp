// The compressor's file loop: for each match, the statistics pass, the text test and the type choice on the
// console, then the conversion, whose output replaces any file of its name only once it is complete; several
// matches at once, their lines in order (engine/file_batch.h). With the mask "-" the one input is standard
// input and the output standard output, under the name "-".
#include "compress_files.h"

#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "directory_search.h"
#include "file_batch.h"
#include "file_io.h"
#include "file_naming.h"
#include "program_options.h"
#include "standard_streams.h"
#include "text_analysis.h"
#include "transform_stream.h"

namespace novrek {
namespace {

// The line of standard input ends as a file's does; the run fails.
bool ReportFailure(Console& console, const FileError& failure) {
  engine::ReportFileFailure(console, failure);
  return false;
}

// A failure before anything is read: the input's whole line at once.
bool ReportNamedFailure(Console& console, const char* name, const char* message) {
  console.Write(name);
  console.WriteChar(' ');
  console.Write(message);
  console.EndLine();
  return false;
}

void ReportNotEnglish(Console& console, const ByteStatistics& statistics) {
  console.Write(ENTROPY_LABEL);
  console.Write(FormatEntropyEstimate(EntropySum(statistics), statistics.counted_size));
  console.Flush();
  console.Write(NOT_ENGLISH);
  console.EndLine();
}

// Says whether a file operation failed; the console line says which and why.
engine::FileResult CompressFile(const FoundFile& match, const std::string& output_name,
                                const CompressorArguments& arguments, Console& console, const CompressorChain& chain,
                                FileWork& work) {
  // 1. An output name that the directory cannot hold fails before any work; else open the match read-only and
  // count its bytes. A file of unknown size (a pseudo-file of /proc or /sys) is copied whole first, as a stream
  // on standard input is.
  ByteStatistics& statistics = work.statistics;
  InputFile input;
  const ConversionFailure counted = OpenAndCountFile(match.path, output_name, input, statistics, work.buffers);
  // 2. The name, whatever follows.
  console.Write(match.name);
  console.WriteChar(' ');
  console.Flush();
  if (counted) return engine::ReportFileFailure(console, *counted);
  // 3. A transformed file and a text that fails the English test are left alone.
  switch (JudgeInput(statistics)) {
    case InputVerdict::AlreadyTransformed:
      console.Write(ALREADY_TRANSFORMED);
      console.EndLine();
      return engine::FileResult::Done;
    case InputVerdict::NotEnglish:
      ReportNotEnglish(console, statistics);
      return engine::FileResult::Done;
    case InputVerdict::Convert: break;
  }
  // 4. The type, then the conversion into the output beside its name in the current directory.
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  if (ConversionFailure converted =
          TransformCountedFile(work.buffers, input, output_name, arguments.types, statistics, chain, &display))
    return engine::ReportFileFailure(console, *converted);
  console.EndLine();
  return engine::FileResult::Done;
}

// The file loop's steps for the input "-": standard input read twice, and an output that gives back whatever
// the input holds (see TransformOrPassThrough).
bool CompressStandardStreams(const CompressorArguments& arguments, Console& console, const CompressorChain& chain) {
  const char* const name = "-";
  const auto work = std::make_unique<FileWork>();
  ByteStatistics& statistics = work->statistics;
  if (const char* refusal = StandardOutputRefusal(true)) return ReportNamedFailure(console, name, refusal);
  // 1. Standard input, counted on its first pass. A stream is copied whole first, at the speed of the copy, so
  // that both passes read the copy where it is, as they read a regular file.
  FileError failure;
  TwicePassedInput input;
  ConversionFailure counted;
  if (!input.Open(failure) || !input.Rewind(failure)) counted = failure;
  else counted = CountInputStatistics(input, statistics, &work->buffers);
  // 2. The name.
  console.Write(name);
  console.WriteChar(' ');
  console.Flush();
  if (counted) return ReportFailure(console, *counted);
  // 3. The conversion, or the input written through with the line of a file left alone.
  StandardOutput output;
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  bool passed_through = false;
  if (ConversionFailure failed = TransformOrPassThrough(work->buffers, input, output, arguments.types, statistics,
                                                        chain, &display, passed_through))
    return ReportFailure(console, *failed);
  if (passed_through) {
    ReportNotEnglish(console, statistics);
    return true;
  }
  console.EndLine();
  return true;
}

// The mask "-" moves the console to standard error, whatever else the arguments hold (but an option).
bool ConsoleOnStandardError(int argc, const char* const* argv) { return argc > 2 && IsStreamMask(argv[2]); }

}  // namespace

int RunCompressor(int argc, const char* const* argv, const char* program_name, const CompressorChain& chain) {
  const ProgramRequest request = RequestOf(argc, argv);
  Console console(ConsoleStream(ConsoleOnStandardError(argc, argv) && request == ProgramRequest::Run));
  if (AnswerRequest(request, console, program_name, COMPRESSOR_TEXTS)) return 0;
  CompressorArguments arguments;
  if (!DecodeCompressorArguments(argc, argv, arguments)) {
    PrintUsage(console, COMPRESSOR_TEXTS);
    return 99;
  }
  if (IsStreamMask(arguments.mask))
    return CompressStandardStreams(arguments, console, chain) ? 0 : 1;
  const std::vector<FoundFile> matches = FindMatches(arguments.mask);
  std::vector<engine::BatchFile> files;
  for (const FoundFile& match : matches) files.push_back({match.path, OutputName(match.name, arguments.extension), match.name});
  const bool all_converted =
      engine::RunBatchWithStorage<FileWork>(files, console, [&](std::size_t i, Console& file_console, FileWork& work) {
        return CompressFile(matches[i], files[i].output_name, arguments, file_console, chain, work);
      });
  return all_converted ? 0 : 1;
}

}  // namespace novrek
