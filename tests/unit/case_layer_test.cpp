// novrek's case and escape layer on an in-memory reader: escaped code bytes and marked capitals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_io.h"
#include "case_layer.h"
#include "memory_stream.h"
#include "ngram_dictionary.h"
#include "spacing_layer.h"

namespace novrek {
namespace {

// Drains a CaseLayer over an in-memory copy of nothing: the source points into `input`, which must
// stay alive until the loop ends. Bytes come back as ints so that they compare directly with the
// numeric lists in the tests.
std::vector<int> Cased(const std::string& input, ConversionType type) {
  MemorySource source(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  BlockReader reader;
  reader.Reset(&source, nullptr, static_cast<int64_t>(input.size()));
  layers::CaseLayer layer(reader, type);
  std::vector<int> out;
  uint8_t b;
  while (layer.Next(b)) {
    out.push_back(b);
    // No expected list in this file is longer than twice its input, so the bound leaves room to
    // spare. The added 4 gives empty input a limit too: the loop stops at the fifth byte.
    if (out.size() > 4 * input.size() + 4) break;  // a runaway layer
  }
  // Asks once more after the end. After the break above, a layer that still delivers bytes fails
  // here. ASSERT_FALSE would not compile in a function that returns a value.
  EXPECT_FALSE(layer.Next(b)) << "end of data is reported again";
  return out;
}

// Builds inputs from byte values, including 0, which would end a string literal's conversion
// early. Values above 127 survive the cast to char because Cased reads them back as uint8_t: 200
// stays 200.
std::string Of(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// A byte the decompressor would read as a code or a marker.
bool Escaped(int b) { return EntryIndex(static_cast<uint8_t>(b)) != NO_ENTRY || b == 11 || b == 12; }

TEST(CaseLayerTest, MarksAndEscapes) {
  struct Case {
    const char* name;
    std::string input;
    ConversionType type;
    std::vector<int> expected;
  } cases[] = {
      {"capital then lower-case", "Ab", NoSpacing, {12, 97, 98}},
      {"two capitals", "AB", NoSpacing, {65, 66}},
      {"second capital starts the rule", "ABc", NoSpacing, {65, 12, 98, 99}},
      {"capital last", "A", NoSpacing, {65}},
      {"capital then byte 1", Of({65, 1}), NoSpacing, {65, 11, 1}},
      {"capital then 128 then b", Of({65, 128, 98}), NoSpacing, {65, 11, 128, 98}},
      {"capital then z", "Az", NoSpacing, {12, 97, 122}},
      {"Z then y", "Zy", NoSpacing, {12, 122, 121}},
      {"byte 11", Of({11}), NoSpacing, {11, 11}},
      {"byte 12", Of({12}), NoSpacing, {11, 12}},
      {"byte 31", Of({31}), NoSpacing, {11, 31}},
      {"byte 127", Of({127}), NoSpacing, {11, 127}},
      {"byte 255", Of({255}), NoSpacing, {11, 255}},
      {"tab, line feed, carriage return pass", "\t\n\r", NoSpacing, {9, 10, 13}},
      {"capital then CR LF", "A\r\n", NoSpacing, {65, 13, 10}},
      {"capital then full stop, type 1", "A.", NoSpacing, {65, 46}},
      {"capital then full stop, type 2", "A.", LineAndPunctuationSpacing, {65, 32, 46}},
      {"capital then full stop, type 3", "A.", LineSpacing, {65, 46}},
      {"The", "The", NoSpacing, {12, 116, 104, 101}},
      {"neighbours of A and Z", "@[", NoSpacing, {64, 91}},
      {"capital after a capital that was held", "ABCd", NoSpacing, {65, 66, 12, 99, 100}},
      {"capital then escaped capital-held byte then capital", Of({65, 200, 66, 97}), NoSpacing,
       {65, 11, 200, 12, 98, 97}},
      {"capital after a line feed, type 3", "\nAb", LineSpacing, {10, 32, 12, 97, 98}},
      {"capital then line feed then letter, type 3", "A\nb", LineSpacing, {65, 10, 32, 98}},
      {"marked capital then a second marked capital", "AbCd", NoSpacing, {12, 97, 98, 12, 99, 100}},
      {"empty", "", NoSpacing, {}},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's name tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(Cased(c.input, c.type), c.expected) << c.name;
}

TEST(CaseLayerTest, EveryByteAloneAndAfterACapital) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    // The braces make a list holding b itself: 31 gives {11, 31}, while 'A' gives {65}, as no
    // letter follows it.
    std::vector<int> alone = Escaped(b) ? std::vector<int>{11, b} : std::vector<int>{b};
    EXPECT_EQ(Cased(Of({b}), NoSpacing), alone);
    // After a capital only 'a'..'z' make a mark; anything else leaves the capital and is examined itself.
    std::vector<int> after_capital{12, 'q', b};
    // With 'b' the list stays {12, 113, 98}. With 200 it becomes {81, 11, 200}, and with 'R' {81,
    // 82}.
    if (b < 'a' || b > 'z') {
      after_capital.assign(1, 'Q');
      after_capital.insert(after_capital.end(), alone.begin(), alone.end());
    }
    EXPECT_EQ(Cased(Of({'Q', b}), NoSpacing), after_capital);
  }
}

}  // namespace
}  // namespace novrek
