// What the golden runs of all three programs share: expected header and progress bytes, and comparisons.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"

namespace novrek::testing {

inline constexpr char ESCAPE = '\x0b';
inline constexpr char CAPITAL = '\x0c';
inline constexpr char THE = '\x1e';  // the code of "the"

inline std::string Repeat(const std::string& unit, std::size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

inline std::string Header(int type) { return std::string(1, static_cast<char>(type)) + "NV"; }

// One display per block read, each a percentage right-aligned in three columns and moved back over.
inline std::string ProgressDisplays(const std::vector<int>& percents) {
  std::string out;
  for (int percent : percents) {
    std::string digits = std::to_string(percent);
    out += std::string(digits.size() < 3 ? 3 - digits.size() : 0, ' ') + digits + "%\b\b\b\b";
  }
  return out;
}

// Large files are compared without printing them whole: sizes and the first differing offset.
inline void ExpectBytes(const std::string& what, const std::string& actual, const std::string& expected) {
  if (actual.size() < 300 && expected.size() < 300) {
    EXPECT_EQ(actual, expected) << what;
    return;
  }
  if (actual == expected) return;
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  ADD_FAILURE() << what << ": " << actual.size() << " bytes, expected " << expected.size()
                << "; first difference at offset " << at;
}

inline void ExpectRun(const ProgramRun& run, int status, const std::string& console) {
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, status);
  ExpectBytes("console", run.output, console);
}

}  // namespace novrek::testing
