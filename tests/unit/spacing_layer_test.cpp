// novrek's spacing layer on an in-memory reader: line-start spaces for types 2 and 3, punctuation spaces for 2.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "block_io.h"
#include "memory_stream.h"
#include "scripted_io.h"
#include "spacing_layer.h"

namespace novrek {
namespace {


// Drains a SpacingLayer built on a fresh in-memory source and reader, so no line-feed state
// carries over from one call to the next. Source and reader are declared before the layer and so
// outlive it.
std::vector<int> Spaced(const std::string& input, ConversionType type) {
  testing::ScriptedSource source(input);
  BlockReader reader;
  reader.Reset(&source, nullptr, static_cast<int64_t>(input.size()));
  layers::SpacingLayer layer(reader, type);
  // Bytes are widened to int so that results compare directly with the number lists in the tests.
  std::vector<int> out;
  uint8_t b;
  while (layer.Next(b)) {
    out.push_back(b);
    // The expected output is at most two bytes for each input byte, so a correct layer stays below
    // this bound. The + 4 leaves room for empty input, where a runaway layer stops after its fifth
    // byte and fails the comparison instead of hanging the test.
    if (out.size() > 4 * input.size() + 4) break;  // a runaway layer
  }
  return out;
}

// One conversion and its full output as decimal byte values; an inserted space and a space from
// the input are both 32.
struct SpacingCase {
  const char* name;
  std::string input;
  ConversionType type;
  std::vector<int> expected;
};

TEST(SpacingLayerTest, InsertsTheSpacesOfEachType) {
  // Tracing "a, b." in type 2: 97 passes, the comma becomes 32 44, the input's own space passes as
  // 32, 98 passes, and the full stop becomes 32 46. After a line feed ':' (58) still gets one
  // space because it lies in the line-start range, while '.' (46) lies outside it and gets none.
  const SpacingCase cases[] = {
      {"line feed then letter", "a\nb", LineSpacing, {97, 10, 32, 98}},
      {"CR LF then letter", "a\r\nb", LineSpacing, {97, 13, 10, 32, 98}},
      {"two line feeds", "a\n\nb", LineSpacing, {97, 10, 10, 32, 98}},
      {"line begins with a space", "a\n b", LineSpacing, {97, 10, 32, 32, 98}},
      {"line begins with '-'", "a\n-b", LineSpacing, {97, 10, 45, 98}},
      {"no punctuation rule in type 3", "a.", LineSpacing, {97, 46}},
      {"type 3 keeps marks after a line feed", "a\n.", LineSpacing, {97, 10, 46}},
      {"comma and full stop", "a, b.", LineAndPunctuationSpacing, {97, 32, 44, 32, 98, 32, 46}},
      {"three full stops", "...", LineAndPunctuationSpacing, {32, 46, 32, 46, 32, 46}},
      {"full stop first in the file", ".", LineAndPunctuationSpacing, {32, 46}},
      {"all six marks", "!,.:;?", LineAndPunctuationSpacing, {32, 33, 32, 44, 32, 46, 32, 58, 32, 59, 32, 63}},
      {"full stop after a line feed", "a\n.", LineAndPunctuationSpacing, {97, 10, 46}},
      {"comma after a line feed", "a\n,", LineAndPunctuationSpacing, {97, 10, 44}},
      {"'!' after a line feed", "a\n!", LineAndPunctuationSpacing, {97, 10, 33}},
      {"colon after a line feed", "a\n:", LineAndPunctuationSpacing, {97, 10, 32, 58}},
      {"semicolon after a line feed", "a\n;", LineAndPunctuationSpacing, {97, 10, 32, 59}},
      {"question mark after a line feed", "a\n?", LineAndPunctuationSpacing, {97, 10, 32, 63}},
      {"'?' line feed '?'", "?\n?", LineAndPunctuationSpacing, {32, 63, 10, 32, 63}},
      {"the rule applies again from a line's second byte", "a\nb.", LineAndPunctuationSpacing,
       {97, 10, 32, 98, 32, 46}},
      {"mark after a space", "a .", LineAndPunctuationSpacing, {97, 32, 32, 46}},
      {"byte 128 after a line feed", "a\n\x80", LineAndPunctuationSpacing, {97, 10, 32, 128}},
      {"line feed at the end", "a\n", LineSpacing, {97, 10}},
      {"line feed at the end, type 2", "a.\n", LineAndPunctuationSpacing, {97, 32, 46, 10}},
      {"first byte a letter", "b", LineSpacing, {98}},
      {"first byte a line feed", "\nb", LineSpacing, {10, 32, 98}},
      {"carriage return ends the line-feed state", "\n\rb", LineSpacing, {10, 13, 98}},
      {"empty", "", LineAndPunctuationSpacing, {}},
  };
  for (const SpacingCase& c : cases) EXPECT_EQ(Spaced(c.input, c.type), c.expected) << c.name;
}

// Tries each byte value except the line feed right after a line feed and right after 'x', with the
// expected spaces worked out from ranges written here.
TEST(SpacingLayerTest, LineStartSetAfterEveryLineFeed) {
  // Bytes that get a space after a line feed: space, 48..175, 224..239.
  for (ConversionType type : {LineSpacing, LineAndPunctuationSpacing}) {
    for (int b = 0; b < 256; ++b) {
      if (b == 10) continue;
      SCOPED_TRACE("byte " + std::to_string(b) + ", type " + std::to_string(type));
      // The marks ':', ';' and '?' (58, 59, 63) fall in 48..175, but '!', ',' and '.' (33, 44, 46)
      // do not, so the two conditions overlap for only three marks.
      const bool line_start = b == 32 || (b >= 48 && b <= 175) || (b >= 224 && b <= 239);
      const bool mark = b == '!' || b == ',' || b == '.' || b == ':' || b == ';' || b == '?';
      std::vector<int> expected = {10};
      // After a line feed the punctuation rule is off: a mark gets at most the line-start space.
      if (line_start) expected.push_back(32);
      expected.push_back(b);
      // Appending a char keeps a zero byte as part of the string, so value 0 is tested too.
      EXPECT_EQ(Spaced(std::string("\n") + static_cast<char>(b), type), expected);
      // Not after a line feed: a punctuation space in type 2 only.
      std::vector<int> inside = {'x'};
      if (mark && type == LineAndPunctuationSpacing) inside.push_back(32);
      inside.push_back(b);
      EXPECT_EQ(Spaced(std::string("x") + static_cast<char>(b), type), inside);
    }
  }
  // The bounds named by the set.
  for (int b : {48, 127, 175, 224, 239}) EXPECT_EQ(Spaced(std::string("a\n") + static_cast<char>(b), LineSpacing),
                                                   (std::vector<int>{97, 10, 32, b})) << b;
  // Each value lies one step outside a range: 47 and 176 around 48..175, 223 and 240 around
  // 224..239.
  for (int b : {47, 176, 223, 240}) EXPECT_EQ(Spaced(std::string("a\n") + static_cast<char>(b), LineSpacing),
                                              (std::vector<int>{97, 10, b})) << b;
}

TEST(SpacingLayerTest, EndOfDataRepeatsAndReadsAgain) {
  // The inputs end in different states: nothing read, after a letter, after a line feed, and after
  // a mark that needed an inserted space.
  for (const char* input : {"", "a", "a\n", "a."}) {
    SCOPED_TRACE(std::string("input \"") + input + "\"");
    testing::ScriptedSource source(input);
    BlockReader reader;
    reader.Reset(&source, nullptr, 0);
    layers::SpacingLayer layer(reader, LineAndPunctuationSpacing);
    uint8_t b;
    while (layer.Next(b)) {
    }
    // Counted after draining, so the check does not depend on how many reads the input itself
    // took.
    const int reads_at_end = source.calls;
    EXPECT_FALSE(layer.Next(b));
    EXPECT_FALSE(layer.Next(b));
    // Exactly two more reads means that the layer neither remembers the end and skips the reader
    // nor reads twice in one call.
    EXPECT_EQ(source.calls, reads_at_end + 2) << "each call after the end is another block read";
  }
}

}  // namespace
}  // namespace novrek
