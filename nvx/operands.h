// From operands to jobs: every file a run will convert, restore or check, with its output, decided before any
// file is read; operands that are left alone become jobs that only say why, so that all lines keep the order of
// the operands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "report.h"

namespace novrek::nvx {

struct Job {
  std::optional<std::string> input;   // a path; none for standard input
  std::optional<std::string> output;  // a path; none for standard output (unused by -t)
  std::string shown;                  // the name in messages
  // A job that only reports: set when the operand is left alone.
  std::optional<Outcome> left_alone;
  std::string reason;

  bool OnStreams() const { return !input || !output; }
};

// The last part of `path`: what follows its last slash.
std::string_view BaseName(std::string_view path);

// The operands read from a list, one per line or, `null_separated`, ended by NUL bytes; empty names are
// skipped. "-" reads standard input. False with `error` set when the list cannot be read.
bool ReadOperandList(const std::string& list, bool null_separated, std::vector<std::string>& operands,
                     std::string& error);

// The jobs of `operands` (none: standard input) under `options`, directories walked with -r, in order.
std::vector<Job> PlanJobs(const Options& options, const std::vector<std::string>& operands);

// Why the jobs cannot run together, or empty: -o for more than one input, several transformed streams on one
// standard output (nothing could tell where one ends).
std::string RefusedCombination(const Options& options, const std::vector<Job>& jobs);

}  // namespace novrek::nvx
