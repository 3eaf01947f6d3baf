// The warning for an ignored NOVREK_THREADS: a printable value as it was given, control bytes and backslashes
// escaped so that the variable cannot drive the terminal.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "thread_count.h"

namespace novrek {
namespace {

std::string Warning(const char* value, int threads) {
  std::string line;
  Console console(&line);
  engine::WriteIgnoredValueWarning(console, value, threads);
  return line;
}

TEST(ThreadCountWarning, ShowsTheValueWithControlBytesEscaped) {
  const struct {
    const char* value;
    int threads;
    const char* shown;
  } cases[] = {
      {"abc", 4, "abc"},
      {"", 16, ""},
      {" 2x~", 1, " 2x~"},                       // 0x20 and 0x7e are printable
      {"\x1b[31mred", 8, "\\x1b[31mred"},        // ESC
      {"2\n", 8, "2\\x0a"},                      // a newline cannot end the line early
      {"\t8\r", 8, "\\x098\\x0d"},
      {"\x01\x1f\x7f", 3, "\\x01\\x1f\\x7f"},    // the ends of the control range, and DEL
      {"a\\b", 2, "a\\\\b"},                     // a backslash
      {"\\x1b", 2, "\\\\x1b"},                   // typed out: told apart from an escaped ESC
      {"zw\xc3\xb6lf \xe5\x9b\x9b", 5, "zw\xc3\xb6lf \xe5\x9b\x9b"},  // UTF-8 as it is
      {"\x80\xff", 5, "\x80\xff"},               // bytes above 0x7f, negative as char
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Warning(c.value, c.threads), std::string("NOVREK_THREADS=") + c.shown +
                                               " ignored: not a positive integer; using " +
                                               std::to_string(c.threads) + " threads\n")
        << c.shown;
  }
}

// Whatever the variable holds, the only control byte that reaches the console is the line's end.
TEST(ThreadCountWarning, NoControlByteOfTheValueReachesTheConsole) {
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  const std::string line = Warning(every_byte.c_str(), 2);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "byte " << static_cast<int>(byte) << " at " << i;
  }
}

TEST(ThreadCountQuota, CoresOfACgroupCpuMaxLine) {
  const struct {
    const char* line;
    long cores;
  } cases[] = {
      {"max 100000", 0},      {"100000 100000", 1}, {"150000 100000", 2}, {"50000 100000", 1},
      {"800000 100000", 8},   {"", 0},              {"garbage", 0},       {"100000", 0},
      {"0 100000", 0},        {"100000 0", 0},      {"100000000 1000", 64},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::CoresOfQuota(c.line), c.cores) << "'" << c.line << "'";
}

}  // namespace
}  // namespace novrek
