// The code expander alone: body bytes to the spaced text, with codes, escapes, capital marks and odd bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_expander.h"
#include "ngram_dictionary.h"

namespace novrek {
namespace {

// Feeds bodies byte by byte to the expander and compares what comes out, as integers, with the
// expected text. Expand joins the expander to a recorder that keeps each emitted byte, and builds
// both anew for every body, so no marker state passes between cases. A table covers chosen bodies,
// and a sweep then works out the expected output of all 256 bytes from the dictionary itself.
// Bytes 11 (escape) and 12 (capital mark) act only on the byte that follows them.
struct Recorder {
  void Emit(uint8_t c) { bytes.push_back(c); }
  std::vector<int> bytes;
};

std::vector<int> Expand(const std::vector<int>& body) {
  Recorder recorder;
  CodeExpander<Recorder> expander(recorder);
  // No call marks the end of the body, so a marker in last place emits nothing: {97, 11} gives
  // just 97.
  for (int b : body) expander.Feed(static_cast<uint8_t>(b));
  return recorder.bytes;
}

// Characters widen with their own sign, so where char is signed a byte above 127 would turn
// negative and not match the recorder's 0 to 255. The texts passed here are ASCII.
std::vector<int> Text(const std::string& s) { return std::vector<int>(s.begin(), s.end()); }

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CodeExpanderTest, BodiesToSpacedText) {
  struct Case {
    const char* name;
    std::vector<int> body;
    std::vector<int> expected;
  } cases[] = {
      {"The man CR LF", {12, 30, 32, 22, 31}, Text("The man\r\n")},
      {"code 0", {0}, Text("came")},
      {"code 18, last quad", {18}, Text("over")},
      {"code 19, first triple", {19}, Text("can")},
      {"code 146, last triple", {146}, Text("own")},
      {"code 147, first pair", {147}, Text("la")},
      {"code 255, last pair", {255}, Text("ty")},
      {"code 31, the line break", {31}, {13, 10}},
      {"code 8", {8}, Text("than")},
      {"code 14", {14}, Text("ther")},
      {"code 127", {127}, Text("him")},
      {"escapes", {11, 128, 11, 11, 11, 12, 11, 31}, {128, 11, 12, 31}},
      {"escaped code 0", {11, 0}, {0}},
      {"escaped literal", {11, 97}, {97}},
      {"capitalised quad", {12, 2}, Text("Able")},
      {"capitalised letter", {12, 97}, Text("A")},
      {"capital mark before a digit", {12, 49}, {17}},
      {"capital mark before 11", {12, 11}, {235}},
      {"capital mark before 12", {12, 12}, {236}},
      {"capital mark before CR LF code", {12, 31}, {237, 10}},
      {"capital mark before a space", {12, 32}, {0}},
      {"capital mark before '~'", {12, 126}, {94}},
      {"mark before a mark is no mark", {12, 11, 97}, {235, 97}},
      {"escaped marker, then a literal", {11, 12, 97}, {12, 97}},
      {"escape at the end is lost", {97, 11}, {97}},
      {"capital mark at the end is lost", {97, 12}, {97}},
      {"only a marker", {12}, {}},
      {"literals", {9, 10, 13, 32, 65, 126}, {9, 10, 13, 32, 65, 126}},
      {"Yes, it is. Over (type 2 body)", {12, 175, 115, 32, 44, 32, 237, 32, 231, 32, 46, 31, 32, 12, 18},
       Text("Yes , it is .\r\n Over")},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.body), c.expected) << c.name;
}

// Every byte value alone, after the capital mark and after the escape: codes give their entry's text only
// (never the filler), the markers give nothing, everything else itself.
TEST(CodeExpanderTest, EveryByteInEachState) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const int index = EntryIndex(static_cast<uint8_t>(b));
    std::vector<int> plain, capitalised;
    if (index != NO_ENTRY) {
      plain.assign(NgramDictionary[index].begin(), NgramDictionary[index].begin() + EntryLength(index));
      capitalised = plain;
      // Only the first byte loses 32, modulo 256: "the" becomes "The", and the line break's 13
      // becomes 237 while its 10 stays.
      capitalised[0] = (capitalised[0] - 32) & 0xff;
    } else {
      if (b != 11 && b != 12) plain.push_back(b);
      // Markers take this path too, since after a 12 they are ordinary bytes: 11 gives 235 and 12
      // gives 236.
      capitalised.push_back((b - 32) & 0xff);
    }
    EXPECT_EQ(Expand({b}), plain);
    EXPECT_EQ(Expand({12, b}), capitalised);
    EXPECT_EQ(Expand({11, b}), (std::vector<int>{b}));
    // The state is back to normal after one byte, whatever it was.
    EXPECT_EQ(Expand({12, b, 30}), Concat(capitalised, Text("the")));
    EXPECT_EQ(Expand({11, b, 30}), Concat({b}, Text("the")));
  }
}

}  // namespace
}  // namespace novrek
