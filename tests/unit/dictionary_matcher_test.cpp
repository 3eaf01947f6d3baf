// novrek's dictionary matcher at the top of its layer chain, on an in-memory reader and writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "in_memory_codec.h"
#include "ngram_dictionary.h"
#include "compressor_chain.h"

namespace novrek {
namespace {

// Runs whole texts through the layered chain in memory and compares the resulting body bytes, so
// each expectation shows the matcher's choices together with the spacing, escapes and capital
// marks added before it. The matcher takes the longest dictionary group that starts at the oldest
// waiting character, and passes that character on alone if no group fits. Texts go in with an
// explicit length, and the body comes back as integers for comparison with number lists.
// Hand-worked tables come first, then a sweep over the dictionary's letter entries.
std::vector<int> LayeredBody(const std::string& input, ConversionType type) {
  std::vector<uint8_t> body = testing::CompressInMemory(
      LAYERED_CHAIN.body, reinterpret_cast<const uint8_t*>(input.data()), input.size(), type);
  return std::vector<int>(body.begin(), body.end());
}

struct BodyCase {
  const char* name;
  std::string input;
  ConversionType type;
  std::vector<int> expected;
};

// Matching never looks back for a better split. "ability" gives "ab" (150), "il" (194) and "ity"
// (142), and "other" sends "o" out alone because no group starts there, after which "ther" matches
// as 14. Letters read ahead for a failed longer match stay waiting: in "them" the "m" follows
// "the" as a plain 109.
TEST(DictionaryMatcherTest, LongestGroupAtTheOldestCharacter) {
  const BodyCase cases[] = {
      {"empty", "", NoSpacing, {}},
      {"t", "t", NoSpacing, {116}},
      {"th", "th", NoSpacing, {185}},
      {"the", "the", NoSpacing, {30}},
      {"than", "than", NoSpacing, {8}},
      {"ther: the quad wins over the triple", "ther", NoSpacing, {14}},
      {"that", "that", NoSpacing, {15}},
      {"them: triple, then the kept letter", "them", NoSpacing, {30, 109}},
      {"there", "there", NoSpacing, {14, 101}},
      {"other", "other", NoSpacing, {111, 14}},
      {"the end: en, then d alone", "the end", NoSpacing, {30, 32, 205, 100}},
      {"ability", "ability", NoSpacing, {150, 194, 142}},
      {"zebra: z fails the gate", "zebra", NoSpacing, {122, 101, 98, 148}},
      {"questions", "questions", NoSpacing, {246, 139, 137, 115}},
      {"offer", "offer", NoSpacing, {27, 225}},
      {"two CR LF", "\r\n\r\n", NoSpacing, {31, 31}},
      {"CR CR LF", "\r\r\n", NoSpacing, {13, 31}},
      {"lone line feed", "\n", NoSpacing, {10}},
      {"lone carriage return", "\r", NoSpacing, {13}},
      {"LF CR stays", "\n\r", NoSpacing, {10, 13}},
      {"ab CR LF", "ab\r\n", NoSpacing, {150, 31}},
      {"capitals never match", "THE", NoSpacing, {84, 72, 69}},
      {"a space prevents a match", "a b", NoSpacing, {97, 32, 98}},
      {"y is a letter of the gate", "ty", NoSpacing, {255}},
      {"z inside a word", "ozone", NoSpacing, {111, 122, 207, 101}},
      {"a triple at the end of a longer word", "thing", NoSpacing, {185, 133}},
      {"carried window of three letters", "xment", NoSpacing, {120, 5}},
      {"pair, then carried letters form a quad", "abthat", NoSpacing, {150, 15}},
      {"escaped bytes never take part", std::string("t\x1eh", 3), NoSpacing, {116, 11, 30, 104}},
      {"escape marker between CR and LF", std::string("\r\x01\n", 3), NoSpacing, {13, 11, 1, 10}},
  };
  for (const BodyCase& c : cases) EXPECT_EQ(LayeredBody(c.input, c.type), c.expected) << c.name;
}

// The bodies written for the sample texts of the file format, in every type where they are given.
TEST(DictionaryMatcherTest, WorkedExamplesOfTheFormat) {
  // Converted as types 2 and 3 to show where they differ. Both put a 32 after the line break 31,
  // ahead of the marked "Over" (12, 18). Only type 2 also puts a 32 before the comma (44) and the
  // full stop (46), so its body is two bytes longer.
  const std::string yes_it_is = "Yes, it is.\r\nOver";
  const BodyCase cases[] = {
      {"The man CR LF, type 1", "The man\r\n", NoSpacing, {12, 30, 32, 22, 31}},
      {"The man CR LF, type 3", "The man\r\n", LineSpacing, {12, 30, 32, 22, 31}},
      {"Yes, it is. Over, type 2", yes_it_is, LineAndPunctuationSpacing,
       {12, 175, 115, 32, 44, 32, 237, 32, 231, 32, 46, 31, 32, 12, 18}},
      {"Yes, it is. Over, type 3", yes_it_is, LineSpacing, {12, 175, 115, 44, 32, 237, 32, 231, 46, 31, 32, 12, 18}},
      {"a CR LF space b, type 3", "a\r\n b", LineSpacing, {97, 31, 32, 32, 98}},
      {"escapes, type 1", std::string("x\x80y\x0b\x0c\x1f", 6), NoSpacing,
       {120, 11, 128, 121, 11, 11, 11, 12, 11, 31}},
      {"x space comma, type 2", "x ,", LineAndPunctuationSpacing, {120, 32, 32, 44}},
      {"LF comma a, type 2", "\n,a", LineAndPunctuationSpacing, {10, 44, 97}},
      {"LF colon a, type 2", "\n:a", LineAndPunctuationSpacing, {10, 32, 58, 97}},
      {"end and a space, type 2", "end ", LineAndPunctuationSpacing, {205, 100, 32}},
      {"the", "the", NoSpacing, {30}},
      {"Zz under novrek", "Zz", NoSpacing, {12, 122, 122}},
      {"x, y. type 2", "x, y.", LineAndPunctuationSpacing, {120, 32, 44, 32, 121, 32, 46}},
      {"x, y. type 3", "x, y.", LineSpacing, {120, 44, 32, 121, 46}},
      {"line next line, type 3", "line\n next\nline", LineSpacing,
       {187, 169, 10, 32, 32, 169, 120, 116, 10, 32, 187, 169}},
      {"line next line, type 1", "line\n next\nline", NoSpacing, {187, 169, 10, 32, 169, 120, 116, 10, 187, 169}},
      {"LF A, type 2", "\nA", LineAndPunctuationSpacing, {10, 32, 65}},
      {"full stop LF, type 2", ".\n", LineAndPunctuationSpacing, {32, 46, 10}},
  };
  for (const BodyCase& c : cases) EXPECT_EQ(LayeredBody(c.input, c.type), c.expected) << c.name;
}

TEST(DictionaryMatcherTest, EveryEntryAloneCapitalisedAndBeforeASpace) {
  // Stops before the line break entry, whose first byte is no letter and so has no capital form.
  for (int i = 0; i < LINE_BREAK_ENTRY; ++i) {
    // The length bounds the copy, so the filler behind shorter entries stays out of the input.
    const std::string text(NgramDictionary[i].begin(), NgramDictionary[i].begin() + EntryLength(i));
    SCOPED_TRACE("entry " + std::to_string(i) + " \"" + text + "\"");
    const int code = EntryCode[i];
    // A whole entry must come out as one code, even where a shorter entry begins it, as "th"
    // begins "the" and "the" begins "ther".
    EXPECT_EQ(LayeredBody(text, NoSpacing), (std::vector<int>{code}));
    // The space ends the group without joining it and passes through as 32.
    EXPECT_EQ(LayeredBody(text + " ", NoSpacing), (std::vector<int>{code, 32}));
    std::string capitalised = text;
    // Lower-case and capital ASCII letters lie 32 apart: 'c' (99) becomes 'C' (67).
    capitalised[0] = static_cast<char>(capitalised[0] - 32);
    // The capital is lowered before matching, so the entry's usual code follows the mark: "The"
    // gives 12, 30.
    EXPECT_EQ(LayeredBody(capitalised, NoSpacing), (std::vector<int>{12, code}));
  }
}

}  // namespace
}  // namespace novrek
