// Decoding of the compressor's arguments, its banner and its usage text.
#include "command_line.h"

#include "file_naming.h"

namespace novrek {

bool DecodeCompressorArguments(int argc, const char* const* argv, CompressorArguments& arguments) {
  // The count includes the program name, so 3 means a type and a mask; testing it first keeps
  // argv[1] and argv[2] in range.
  if (argc < 3 || !ParseTypeArgument(argv[1], arguments.types)) return false;
  arguments.mask = argv[2];
  // Null stands for an absent Ext; arguments after it are ignored.
  arguments.extension = OutputExtension(argc > 3 ? argv[3] : nullptr, ".nvx");
  return true;
}

namespace {

const char* const USAGE[] = {
    "Usage: NOVREK <type_of_conversion> <Mask> [Ext]",
    "type_of_conversion - <1,2,3,12,13,23,123>",
    "Ext - extension of resulting files (default=nvx)",
    "Examples: NOVREK 123 *.txt tx1",
    "          NOVREK 13 *.txt",
    "          NOVREK 2 *.txt tx",
};

}  // namespace

// External linkage comes from the header's extern declaration; the line count follows USAGE by
// itself.
const ProgramTexts COMPRESSOR_TEXTS = {"NOVREK Var.B", USAGE, sizeof USAGE / sizeof USAGE[0]};

}  // namespace novrek
