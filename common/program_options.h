// What every program's command line shares: the mask "-" for standard input to standard output, and the
// first arguments that ask for the usage text or the version instead of a run.
#pragma once

#include <string_view>

#include "console.h"

namespace novrek {

// Exactly "-": standard input to standard output. A file of that name is reached as "./-".
constexpr bool IsStreamMask(std::string_view mask) { return mask == "-"; }

enum class ProgramRequest { Run, Help, Version };

// -h and --help, -V and --version as the first argument; anything else is a run, whose arguments the program
// judges as before.
ProgramRequest RequestOf(int argc, const char* const* argv);

// "novrek 1.0.0"
void PrintVersion(Console& console, std::string_view program_name);

// The lines that --help adds after a program's usage text.
void PrintStreamUsage(Console& console);

}  // namespace novrek
