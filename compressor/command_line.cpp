// Decoding of the compressor's arguments, its banner and its usage text.
#include "command_line.h"

#include "file_naming.h"

namespace novrek {

bool DecodeCompressorArguments(int argc, const char* const* argv, CompressorArguments& arguments) {
  if (argc < 3) return false;
  std::string types = std::string(argv[1]).substr(0, TYPE_ARGUMENT_LIMIT);
  for (char digit : types) {
    switch (digit) {
      case '1': arguments.allowed.type1 = true; break;
      case '2': arguments.allowed.type2 = true; break;
      case '3': arguments.allowed.type3 = true; break;
      default: return false;
    }
  }
  arguments.forced_type = types.size() == 1 ? static_cast<uint8_t>(types[0] - '0') : 0;
  arguments.mask = argv[2];
  arguments.extension = OutputExtension(argc > 3 ? argv[3] : nullptr, ".nvx");
  return true;
}

void PrintCompressorBanner(Console& console) {
  console.Write("NOVREK Var.B");
  console.EndLine();
}

void PrintCompressorUsage(Console& console) {
  static const char* const lines[] = {
      "Usage: NOVREK <type_of_conversion> <Mask> [Ext]",
      "type_of_conversion - <1,2,3,12,13,23,123>",
      "Ext - extension of resulting files (default=nvx)",
      "Examples: NOVREK 123 *.txt tx1",
      "          NOVREK 13 *.txt",
      "          NOVREK 2 *.txt tx",
  };
  for (const char* line : lines) {
    console.Write(line);
    console.EndLine();
  }
}

}  // namespace novrek
