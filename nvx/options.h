// The nvx command line: the options of gzip, xz and zstd where they fit, and what a run is asked to do.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "text_analysis.h"

namespace novrek::nvx {

enum class Mode { Transform, Restore, Test };
enum class Verbosity { Quiet, Normal, Verbose };
enum class ProgressChoice { Auto, On, Off };

struct Options {
  Mode mode = Mode::Transform;
  bool to_stdout = false;              // -c
  std::optional<std::string> output;   // -o FILE, for a single operand
  bool force = false;                  // -f
  bool remove_input = false;           // --rm
  bool recursive = false;              // -r
  std::optional<std::string> files_from;
  bool null_separated = false;         // --null
  TypeChoice types;                    // --types, "123" unless given
  bool fast = false;                   // --fast: novrekf's chain
  std::optional<int> threads;          // -T N
  Verbosity verbosity = Verbosity::Normal;
  ProgressChoice progress = ProgressChoice::Auto;
  std::vector<std::string> operands;
};

enum class Request { Run, Help, Version, Wrong };

// Reads the command line; `run_as` is the name the program was started under ("unnvx" restores, "nvxcat"
// restores to standard output). For Request::Wrong, `error` holds the line to print before the short usage.
Request ParseArguments(int argc, char** argv, const std::string& run_as, Options& options, std::string& error);

void PrintHelp(std::FILE* stream);
// The usage line and where to find more, after a wrong command line.
void PrintShortUsage(std::FILE* stream);

constexpr char PROGRAM[] = "nvx";
constexpr char SUFFIX[] = ".nvx";

}  // namespace novrek::nvx
