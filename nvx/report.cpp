/*
 * Turns outcomes into an exit status and into message lines. Say and Notice decide by verbosity
 * whether Line prints, but return the outcome either way, so a silenced warning still counts.
 */
#include "report.h"

#include <cstdio>

namespace novrek::nvx {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

int ExitStatus(Outcome heaviest) {
  switch (heaviest) {
    case Outcome::Done: return 0;
    case Outcome::Warning: return 2;
    case Outcome::Error: break;
  }
  return 1;
}

std::string QuotedName(std::string_view name) {
  bool plain = true;
  // Bytes from 0x80 up are not control bytes here, so UTF-8 names stay plain. The cast matters: as
  // a negative char they would fall below 0x20.
  for (const char c : name) plain = plain && !IsControl(static_cast<unsigned char>(c));
  if (plain) return std::string(name);
  std::string quoted = "$'";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '\r': quoted += "\\r"; break;
      // Escaped only within the quoted form; a name with a backslash but no control byte was
      // returned unchanged above.
      case '\\': quoted += "\\\\"; break;
      case '\'': quoted += "\\'"; break;
      default:
        if (IsControl(byte)) {
          // Room for the backslash, the x, two digits and the NUL: 0x1b becomes \x1b.
          char escape[5];
          std::snprintf(escape, sizeof escape, "\\x%02x", byte);
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "'";
}

Outcome Reporter::Notice(std::string_view name, std::string_view text) {
  if (verbosity_ == Verbosity::Verbose) Line(name, text);
  return Outcome::Done;
}

Outcome Reporter::Say(Outcome outcome, std::string_view name, std::string_view reason) {
  if (outcome == Outcome::Error || verbosity_ != Verbosity::Quiet) Line(name, reason);
  return outcome;
}

void Reporter::Line(std::string_view name, std::string_view text) {
  console_.Write(PROGRAM);
  console_.Write(": ");
  console_.Write(QuotedName(name));
  console_.Write(": ");
  console_.Write(text);
  console_.EndLine();
}

}  // namespace novrek::nvx
