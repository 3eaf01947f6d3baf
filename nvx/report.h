// What became of each operand, and its line on standard error: "nvx: NAME: reason".
#pragma once

#include <string>
#include <string_view>

#include "console.h"
#include "options.h"

namespace novrek::nvx {

// In rising order of weight; the run's exit status is that of its heaviest outcome.
enum class Outcome : unsigned char {
  Done,     // converted, or left alone as the rules say (not English text): exit 0
  Warning,  // an operand left alone that the user named (a directory without -r, a wrong suffix): exit 2
  Error,    // a failure: exit 1
};

int ExitStatus(Outcome heaviest);

// A name as a message shows it: as it is, or where it holds control bytes quoted as $'...' (a shell reads the
// quoted form back as the name), so that no name can drive the terminal.
std::string QuotedName(std::string_view name);

// Writes the lines of one operand on its console, as the verbosity allows: an error always, a warning unless
// -q, a notice with -v.
class Reporter {
 public:
  Reporter(Console& console, Verbosity verbosity) : console_(console), verbosity_(verbosity) {}

  Outcome Error(std::string_view name, std::string_view reason) { return Say(Outcome::Error, name, reason); }
  Outcome Warning(std::string_view name, std::string_view reason) {
    return Say(Outcome::Warning, name, reason);
  }
  // A line of -v; the outcome stays Done.
  Outcome Notice(std::string_view name, std::string_view text);
  bool Verbose() const { return verbosity_ == Verbosity::Verbose; }

 private:
  Outcome Say(Outcome outcome, std::string_view name, std::string_view reason);
  void Line(std::string_view name, std::string_view text);

  Console& console_;
  Verbosity verbosity_;
};

}  // namespace novrek::nvx
