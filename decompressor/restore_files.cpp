// The decompressor's file loop: for each match, the header check on the console, then the conversion, whose
// output replaces any file of its name only once it is complete.
#include "restore_files.h"

#include <optional>
#include <string>

#include "directory_search.h"
#include "file_io.h"
#include "file_naming.h"
#include "restore_stream.h"

namespace novrek {
namespace {

// Fixed storage for the whole run: one file is restored at a time.
BlockBuffers g_buffers;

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
  console.WriteLines(lines);
}

bool ReportFailure(Console& console, const FileError& failure) {
  console.Write(DescribeFailure(failure));
  console.EndLine();
  return false;
}

// Returns false when a file operation failed; the console line says which and why.
bool RestoreFile(const FoundFile& match, const std::string& extension, Console& console) {
  // 1. An output name that the directory cannot hold fails before any work; else open read-only. The name is
  // shown once the file is open, or with the reason it is not.
  const std::string output_name = OutputName(match.name, extension);
  FileError failure;
  InputFile input;
  const bool opened = CheckOutputName(output_name, failure) && input.Open(match.path, failure);
  console.Write(match.name);
  console.WriteChar(' ');
  console.Flush();
  if (!opened) return ReportFailure(console, failure);
  // 2. The header; an unreadable file is a failure, not a foreign file.
  std::optional<ConversionType> type;
  if (ConversionFailure read = ReadHeader(input, type)) return ReportFailure(console, *read);
  if (!type) {
    console.Write("is not NOVREK-file");
    console.EndLine();
    return true;
  }
  // 3. The body, into the output beside its name in the current directory.
  ProgressDisplay display(console, ProgressDisplay::Rounding::Nearest);
  if (ConversionFailure restored = RestoreOpenedFile(g_buffers, input, *type, output_name, &display))
    return ReportFailure(console, *restored);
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
