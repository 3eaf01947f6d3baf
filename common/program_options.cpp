// The options and the mask "-" that all three programs share.
#include "program_options.h"

#include "program_version.h"

namespace novrek {

// Picks the stream for messages, classifies the first argument and answers requests for help or
// the version. RequestOf's result is meant for AnswerRequest, where false means a run is still to
// be done, its banner already printed. ConsoleStream has to come before any output to standard
// error, because setvbuf must precede other operations on a stream.
std::FILE* ConsoleStream(bool data_on_standard_output) {
  if (!data_on_standard_output) return stdout;
  // Static because stderr keeps using this buffer after the function returns.
  static char buffer[BUFSIZ];
  std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
  return stderr;
}

ProgramRequest RequestOf(int argc, const char* const* argv) {
  // Without an argument argv[1] is null, from which no string_view may be built.
  if (argc < 2) return ProgramRequest::Run;
  const std::string_view first = argv[1];
  if (first == "-h" || first == "--help") return ProgramRequest::Help;
  if (first == "-V" || first == "--version") return ProgramRequest::Version;
  return ProgramRequest::Run;
}

void PrintBanner(Console& console, const ProgramTexts& texts) {
  console.Write(texts.banner);
  console.EndLine();
}

void PrintUsage(Console& console, const ProgramTexts& texts) {
  for (std::size_t i = 0; i < texts.usage_lines; ++i) {
    console.Write(texts.usage[i]);
    console.EndLine();
  }
}

bool AnswerRequest(ProgramRequest request, Console& console, std::string_view program_name, const ProgramTexts& texts) {
  if (request == ProgramRequest::Version) {
    console.Write(program_name);
    console.WriteChar(' ');
    console.Write(PROGRAM_VERSION);
    console.EndLine();
    return true;
  }
  // Reached by Run and Help alike; Version has returned above, so its output stays a single line.
  PrintBanner(console, texts);
  if (request != ProgramRequest::Help) return false;
  static const char* const stream_lines[] = {
      "Mask - : standard input to standard output, messages to standard error (Ext is ignored)",
      "Options: -h, --help: this text; -V, --version: the version",
  };
  PrintUsage(console, texts);
  console.WriteLines(stream_lines);
  return true;
}

}  // namespace novrek
