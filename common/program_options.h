// What every program's command line shares: the mask "-" for standard input to standard output, and the
// first arguments that ask for the usage text or the version instead of a run.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "console.h"

namespace novrek {

// Exactly "-": standard input to standard output. A file of that name is reached as "./-".
constexpr bool IsStreamMask(std::string_view mask) { return mask == "-"; }

// The console's stream: standard output, or standard error when the data takes standard output. Standard
// error is then buffered as standard output is in a pipe: the console flushes at once what must be seen, and
// a progress display costs one write, not one per piece.
std::FILE* ConsoleStream(bool data_on_standard_output);

enum class ProgramRequest { Run, Help, Version };

// -h and --help, -V and --version as the first argument; anything else is a run, whose arguments the program
// judges by its own rules.
ProgramRequest RequestOf(int argc, const char* const* argv);

// A program's own console texts: its banner, the first line of every run, and its usage text.
struct ProgramTexts {
  std::string_view banner;
  const char* const* usage;
  std::size_t usage_lines;
};

void PrintBanner(Console& console, const ProgramTexts& texts);
void PrintUsage(Console& console, const ProgramTexts& texts);

// Answers --version ("novrek 1.0.0", from `program_name`); else prints the banner and, for --help, the usage
// text with the lines of the mask "-" and the options. True when that is all the program does: exit 0.
bool AnswerRequest(ProgramRequest request, Console& console, std::string_view program_name, const ProgramTexts& texts);

}  // namespace novrek
