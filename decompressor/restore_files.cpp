// The decompressor's file loop: for each match, the header check on the console, then the conversion, whose
// output replaces any file of its name only once it is complete; several matches at once, their lines in order
// (engine/file_batch.h). With the mask "-" the one input is standard input and the output standard output,
// under the name "-".
#include "restore_files.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "directory_search.h"
#include "file_batch.h"
#include "file_io.h"
#include "file_naming.h"
#include "program_options.h"
#include "restore_stream.h"
#include "standard_streams.h"

namespace novrek {
namespace {


const char* const USAGE[] = {
    "Usage: UNNOVREK <Mask> [Ext]",
    "Ext - extension of resulting files (default=txt)",
    "Examples: UNNOVREK *.nvx txt",
    "          UNNOVREK *.tx1",
    "          UNNOVREK 1.nvx prn",
};
const ProgramTexts TEXTS = {"UNpacker for NOVREK Var.B", USAGE, sizeof USAGE / sizeof USAGE[0]};

// A refusal before anything is read ends the line with its reason; the run fails.
bool ReportFailure(Console& console, const std::string& message) {
  console.Write(message);
  console.EndLine();
  return false;
}

// The line of standard input ends as a file's does; the run fails.
bool ReportFailure(Console& console, const FileError& failure) {
  engine::ReportFileFailure(console, failure);
  return false;
}

// Says whether a file operation failed; the console line says which and why.
engine::FileResult RestoreFile(const FoundFile& match, const std::string& output_name, Console& console,
                               BlockBuffers& buffers) {
  // 1. An output name that the directory cannot hold fails before any work; else open read-only. The name is
  // shown once the file is open, or with the reason it is not.
  FileError failure;
  InputFile input;
  const bool opened = OpenConversionInput(match.path, output_name, input, failure);
  console.Write(match.name);
  console.WriteChar(' ');
  console.Flush();
  if (!opened) return engine::ReportFileFailure(console, failure);
  // 2. The header; an unreadable file is a failure, not a foreign file.
  std::optional<ConversionType> type;
  if (ConversionFailure read = ReadHeader(input, type)) return engine::ReportFileFailure(console, *read);
  if (!type) {
    console.Write(NOT_TRANSFORMED);
    console.EndLine();
    return engine::FileResult::Done;
  }
  // 3. The body, into the output beside its name in the current directory.
  ProgressDisplay display(console, ProgressDisplay::Rounding::Nearest);
  if (ConversionFailure restored = RestoreOpenedFile(buffers, input, *type, output_name, &display))
    return engine::ReportFileFailure(console, *restored);
  console.EndLine();
  return engine::FileResult::Done;
}

// The file loop's steps for the input "-", with one difference that keeps every stream restorable: an input
// without a header is written through unchanged, as novrek writes what it leaves alone.
bool RestoreStandardStreams(Console& console) {
  const char* const name = "-";
  console.Write(name);
  console.WriteChar(' ');
  if (const char* refusal = StandardOutputRefusal(false)) return ReportFailure(console, refusal);
  console.Flush();
  // 1. The header, then the body or, without a header, every byte as it came; the size is known only for a
  // regular file, and a stream's progress shows 100 throughout.
  StandardInput input;
  StandardOutput output;
  const auto buffers = std::make_unique<BlockBuffers>();
  ProgressDisplay display(console, ProgressDisplay::Rounding::Nearest);
  bool passed_through = false;
  if (ConversionFailure failed =
          RestoreOrPassThrough(*buffers, input, input.KnownSize(), output, &display, passed_through))
    return ReportFailure(console, *failed);
  // 2. The outcome.
  if (passed_through) console.Write(NOT_TRANSFORMED);
  console.EndLine();
  return true;
}

}  // namespace

int RunDecompressor(int argc, const char* const* argv) {
  const ProgramRequest request = RequestOf(argc, argv);
  const bool on_streams = argc > 1 && IsStreamMask(argv[1]);
  Console console(ConsoleStream(on_streams));
  if (AnswerRequest(request, console, "unnovrek", TEXTS)) return 0;
  if (argc < 2) {
    PrintUsage(console, TEXTS);
    return 99;
  }
  if (on_streams) return RestoreStandardStreams(console) ? 0 : 1;
  const std::string extension = OutputExtension(argc > 2 ? argv[2] : nullptr, ".txt");
  const std::vector<FoundFile> matches = FindMatches(argv[1]);
  std::vector<engine::BatchFile> files;
  for (const FoundFile& match : matches) files.push_back({match.path, OutputName(match.name, extension), match.name});
  const bool all_restored = engine::RunBatchWithStorage<BlockBuffers>(
      files, console, [&](std::size_t i, Console& file_console, BlockBuffers& buffers) {
        return RestoreFile(matches[i], files[i].output_name, file_console, buffers);
      });
  return all_restored ? 0 : 1;
}

}  // namespace novrek
