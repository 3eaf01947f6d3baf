// The decompressor's file loop: header check, then the body pushed through expander and restorer into an
// output that replaces any file of its name only once it is complete.
#include "restore_files.h"

#include <string>

#include "block_io.h"
#include "directory_search.h"
#include "file_io.h"
#include "file_naming.h"
#include "stop_on_write_failure.h"
#include "spacing_restorer.h"
#include "text_format.h"

namespace novrek {
namespace {

BlockReader g_reader;
BlockWriter g_writer;

void PrintBanner(Console& console) {
  console.Write("UNpacker for NOVREK Var.B");
  console.EndLine();
}

void PrintUsage(Console& console) {
  static const char* const lines[] = {
      "Usage: UNNOVREK <Mask> [Ext]",
      "Ext - extension of resulting files (default=txt)",
      "Examples: UNNOVREK *.nvx txt",
      "          UNNOVREK *.tx1",
      "          UNNOVREK 1.nvx prn",
  };
  for (const char* line : lines) {
    console.Write(line);
    console.EndLine();
  }
}

bool Fail(Console& console, const FileError& failure) {
  console.Write(DescribeFailure(failure));
  console.EndLine();
  return false;
}

// Returns false when a file operation failed; the console line says which and why.
bool RestoreFile(const FoundFile& match, const std::string& extension, Console& console) {
  FileError failure;
  // 2-3. Open read-only; the name is shown once the file is open, or with the reason it is not.
  InputFile input;
  bool opened = input.Open(match.path, failure);
  console.Write(match.name);
  console.WriteChar(' ');
  console.Flush();
  if (!opened) return Fail(console, failure);
  // 4-5. The header, read with one block read; an unreadable file is a failure, not a foreign file.
  uint8_t header[HEADER_SIZE];
  std::ptrdiff_t header_count = input.ReadBlock(header, HEADER_SIZE);
  if (header_count < 0) return Fail(console, input.ReadFailure());
  if (!IsTransformedHeader(header, static_cast<std::size_t>(header_count))) {
    console.Write("is not NOVREK-file");
    console.EndLine();
    return true;
  }
  const ConversionType type = static_cast<ConversionType>(header[0]);
  int64_t file_size = 0;
  if (!input.Size(file_size, failure)) return Fail(console, failure);
  // 6-8. The output is written beside its name in the current directory and renamed when complete.
  AtomicOutputFile output;
  if (!output.Create(OutputName(match.name, extension), failure)) return Fail(console, failure);
  // 9-11. Reset, then the body from byte 3 on.
  ProgressDisplay display(console, ProgressDisplay::Rounding::Nearest);
  StopOnWriteFailure source(input, g_writer);
  g_reader.Reset(&source, &display, file_size - static_cast<int64_t>(HEADER_SIZE));
  g_writer.Reset(&output);
  RestoreBody(g_reader, g_writer, type);
  g_writer.Flush();
  // 12. Close both; the output takes its name only now.
  if (g_reader.Failed()) return Fail(console, input.ReadFailure());
  if (g_writer.Failed()) return Fail(console, output.WriteFailure());
  if (!input.Close(failure) || !output.Commit(failure)) return Fail(console, failure);
  console.EndLine();
  return true;
}

}  // namespace

int RunDecompressor(int argc, const char* const* argv, Console& console) {
  PrintBanner(console);
  if (argc < 2) {
    PrintUsage(console);
    return 99;
  }
  const std::string extension = OutputExtension(argc > 2 ? argv[2] : nullptr, ".txt");
  bool any_failed = false;
  for (const FoundFile& match : FindMatches(argv[1]))
    if (!RestoreFile(match, extension, console)) any_failed = true;
  return any_failed ? 1 : 0;
}

}  // namespace novrek
