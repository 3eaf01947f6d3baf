// The compressor's file loop: for each match, the statistics pass, the text test and the type choice on the
// console, then the conversion, whose output replaces any file of its name only once it is complete. With the
// mask "-" the one input is standard input and the output standard output, under the name "-".
#include "compress_files.h"

#include <string>

#include "command_line.h"
#include "directory_search.h"
#include "file_io.h"
#include "file_naming.h"
#include "pass_through.h"
#include "program_options.h"
#include "standard_streams.h"
#include "text_analysis.h"
#include "transform_stream.h"

namespace novrek {
namespace {

// Fixed storage for the whole run: one file is converted at a time.
BlockBuffers g_buffers;
ByteStatistics g_statistics;

bool ReportFailure(Console& console, const FileError& failure) {
  console.Write(DescribeFailure(failure));
  console.EndLine();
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

void ReportNotEnglish(Console& console) {
  console.Write("Entropy=");
  console.Write(FormatEntropyEstimate(EntropySum(g_statistics), g_statistics.counted_size));
  console.Flush();
  console.Write("seems to be not english text");
  console.EndLine();
}

// Returns false when a file operation failed; the console line says which and why.
bool CompressFile(const FoundFile& match, const CompressorArguments& arguments, Console& console,
                  BodyTransform transform_body, ParallelTransform on_threads) {
  // 1. An output name that the directory cannot hold fails before any work; else open the match read-only and
  // count its bytes.
  const std::string output_name = OutputName(match.name, arguments.extension);
  FileError failure;
  InputFile input;
  ConversionFailure counted;
  if (!CheckOutputName(output_name, failure) || !input.Open(match.path, failure)) counted = failure;
  else counted = CountFileStatistics(input, g_statistics);
  // 2. The name, whatever follows.
  console.Write(match.name);
  console.WriteChar(' ');
  console.Flush();
  if (counted) return ReportFailure(console, *counted);
  // 3. A transformed file is left alone: transforming it again would pass its codes off as text. Files that
  // are not English text are left alone too.
  if (g_statistics.starts_with_header) {
    console.Write("is NOVREK-file already");
    console.EndLine();
    return true;
  }
  if (!EnglishTextTest(g_statistics)) {
    ReportNotEnglish(console);
    return true;
  }
  // 4. The type, then the conversion into the output beside its name in the current directory.
  int64_t size = 0;
  if (!input.Size(size, failure)) return ReportFailure(console, failure);
  const ConversionType type = ChooseType(arguments.types, g_statistics, size);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  if (ConversionFailure converted =
          TransformOpenedFile(g_buffers, input, size, output_name, type, transform_body, &display, on_threads))
    return ReportFailure(console, *converted);
  console.EndLine();
  return true;
}

// The file loop's steps for the input "-", with two differences that keep every stream restorable: an input
// that is not English text is written through unchanged, and one that would pass for a transformed file is
// transformed with type 1 instead, so that unnovrek does not take its first bytes for a header.
bool CompressStandardStreams(const CompressorArguments& arguments, Console& console, BodyTransform transform_body,
                             ParallelTransform on_threads) {
  const char* const name = "-";
  if (const char* refusal = StandardOutputRefusal()) return ReportNamedFailure(console, name, refusal);
  // 1. Standard input, counted on its first pass. A stream is copied whole first, at the speed of the copy, so
  // that both passes read the copy where it is, as they read a regular file: a large one on the engine's
  // threads, counted and converted from any part at once.
  FileError failure;
  TwicePassedInput input;
  ConversionFailure counted;
  int64_t input_size = 0;
  if (!input.Open(failure) || !input.Rewind(failure) || !input.Size(input_size, failure)) counted = failure;
  else if (on_threads != nullptr && engine::UseThreads(input_size)) counted = CountStatisticsOnThreads(input, g_statistics);
  else counted = CountStatistics(input, g_statistics);
  // 2. The name.
  console.Write(name);
  console.WriteChar(' ');
  console.Flush();
  if (counted) return ReportFailure(console, *counted);
  // 3. The second pass reads what the first did: a regular file that changed in between fails.
  int64_t size = 0;
  if (!input.Rewind(failure) || !input.Size(size, failure)) return ReportFailure(console, failure);
  SizedSource second_pass(input, size);
  StandardOutput output;
  auto report = [&](ConversionFailure failed) {
    if (!failed) failed = second_pass.Changed();
    return failed ? ReportFailure(console, *failed) : true;
  };
  // 4. Written through as it came, with the line of a file left alone.
  const bool english = EnglishTextTest(g_statistics);
  if (!english && !g_statistics.starts_with_header) {
    if (!report(ConvertBody(g_buffers, second_pass, output, nullptr, 0, CopyBody))) return false;
    ReportNotEnglish(console);
    return true;
  }
  // 5. The type, then the conversion.
  const ConversionType type = english ? ChooseType(arguments.types, g_statistics, size) : NoSpacing;
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  if (on_threads != nullptr && engine::UseThreads(size)) {
    // The second pass reads the input where it is, or the completed copy, from any part at once.
    if (ConversionFailure failed = TransformOnEngine(on_threads, input, output, type, &display, size))
      return ReportFailure(console, *failed);
  } else if (!report(TransformStream(g_buffers, second_pass, output, type, transform_body, &display, size))) {
    return false;
  }
  console.EndLine();
  return true;
}

// The mask "-" moves the console to standard error, whatever else the arguments hold (but an option).
bool ConsoleOnStandardError(int argc, const char* const* argv) { return argc > 2 && IsStreamMask(argv[2]); }

}  // namespace

int RunCompressor(int argc, const char* const* argv, const char* program_name, BodyTransform transform_body,
                  ParallelTransform on_threads) {
  const ProgramRequest request = RequestOf(argc, argv);
  Console console(ConsoleStream(ConsoleOnStandardError(argc, argv) && request == ProgramRequest::Run));
  if (request == ProgramRequest::Version) {
    PrintVersion(console, program_name);
    return 0;
  }
  PrintCompressorBanner(console);
  if (request == ProgramRequest::Help) {
    PrintCompressorUsage(console);
    PrintStreamUsage(console);
    return 0;
  }
  CompressorArguments arguments;
  if (!DecodeCompressorArguments(argc, argv, arguments)) {
    PrintCompressorUsage(console);
    return 99;
  }
  if (IsStreamMask(arguments.mask))
    return CompressStandardStreams(arguments, console, transform_body, on_threads) ? 0 : 1;
  bool any_failed = false;
  for (const FoundFile& match : FindMatches(arguments.mask))
    if (!CompressFile(match, arguments, console, transform_body, on_threads)) any_failed = true;
  return any_failed ? 1 : 0;
}

}  // namespace novrek
