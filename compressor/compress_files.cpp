// The compressor's file loop: statistics pass, text test, type choice, then the body through the pipeline
// into an output that replaces any file of its name only once it is complete.
#include "compress_files.h"

#include "block_io.h"
#include "command_line.h"
#include "directory_search.h"
#include "file_io.h"
#include "file_naming.h"
#include "stop_on_write_failure.h"
#include "text_analysis.h"

namespace novrek {
namespace {

// Fixed storage for the whole run: one reader, one writer, one histogram.
BlockReader g_reader;
BlockWriter g_writer;
ByteStatistics g_statistics;

void FinishWithFailure(Console& console, const FileError& failure) {
  console.Write(DescribeFailure(failure));
  console.EndLine();
}

// Counts the whole file, or its first STATISTICS_LIMIT bytes and one block more, into the reader's buffer.
bool StatisticsPass(InputFile& input, FileError& failure) {
  while (g_statistics.counted_size <= STATISTICS_LIMIT) {
    std::ptrdiff_t got = input.ReadBlock(g_reader.Buffer(), BLOCK_SIZE);
    if (got < 0) {
      failure = input.ReadFailure();
      return false;
    }
    if (got == 0) break;
    g_statistics.Count(g_reader.Buffer(), static_cast<std::size_t>(got));
  }
  return true;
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
                  BodyTransform transform_body) {
  FileError failure;
  // 1-4. Clear the statistics, open the match read-only and count its bytes.
  g_statistics.Clear();
  InputFile input;
  bool counted = input.Open(match.path, failure) && StatisticsPass(input, failure);
  // 5. The name, whatever follows.
  console.Write(match.name);
  console.WriteChar(' ');
  console.Flush();
  if (!counted) {
    FinishWithFailure(console, failure);
    return false;
  }
  // 6. Files that are not English text are left alone.
  if (!EnglishTextTest(g_statistics)) {
    ReportNotEnglish(console);
    return true;
  }
  // 7-9. Size, type, rewind.
  int64_t file_size = 0;
  if (!input.Size(file_size, failure) || !input.Rewind(failure)) {
    FinishWithFailure(console, failure);
    return false;
  }
  ConversionType type = arguments.forced_type != 0
                            ? static_cast<ConversionType>(arguments.forced_type)
                            : TypePredictor(arguments.allowed, EntropySum(g_statistics), g_statistics.counted_size,
                                            file_size);
  // 10-11. The output is written beside its name in the current directory and renamed when complete.
  AtomicOutputFile output;
  if (!output.Create(OutputName(match.name, arguments.extension), failure)) {
    FinishWithFailure(console, failure);
    return false;
  }
  // 12. Header and body.
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  StopOnWriteFailure source(input, g_writer);
  g_reader.Reset(&source, &display, file_size);
  g_writer.Reset(&output);
  g_writer.PutByte(type);
  g_writer.PutByte(HEADER_MAGIC_FIRST);
  g_writer.PutByte(HEADER_MAGIC_SECOND);
  transform_body(g_reader, g_writer, type);
  g_writer.Flush();
  bool complete = !g_reader.Failed() && !g_writer.Failed() && input.Close(failure) && output.Commit(failure);
  if (!complete) {
    if (g_reader.Failed()) failure = input.ReadFailure();
    else if (g_writer.Failed()) failure = output.WriteFailure();
    FinishWithFailure(console, failure);
    return false;
  }
  console.EndLine();
  return true;
}

}  // namespace

int RunCompressor(int argc, const char* const* argv, Console& console, BodyTransform transform_body) {
  PrintCompressorBanner(console);
  CompressorArguments arguments;
  if (!DecodeCompressorArguments(argc, argv, arguments)) {
    PrintCompressorUsage(console);
    return 99;
  }
  bool any_failed = false;
  for (const FoundFile& match : FindMatches(arguments.mask))
    if (!CompressFile(match, arguments, console, transform_body)) any_failed = true;
  return any_failed ? 1 : 0;
}

}  // namespace novrek
