// The n-gram dictionary: entry texts and codes, the byte-to-entry mapping and the letter tables by second letter.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ngram_dictionary.h"

namespace novrek {
namespace {

// Every entry's text in index order: 14 quads, 32 triples, 109 pairs.
const char* const EXPECTED_TEXTS =
    "came have able been less ment ness self than ther that with from over "
    "can day had man was her ter ver off age ght the him his all ill and ent ing com con for ion are est ish "
    "ist ity but our ive own "
    "la ra sa ab ac ic ad ed id ld nd od ud be ce de fe ge he ie le me ne re se te ve we ye ff if of ag ig ng "
    "ch gh sh th wh li ri ak ck ok al el il ll ol ul am em im mm om um an en in on un do go ho lo mo no po ro "
    "so to ap ep op sp up ar er ir or ur as es is ss us at ct et it nt pt rt st tt ut lu ou qu ru su ex ay by "
    "ly my ry ty";

std::string EntryText(int index) {
  return std::string(NgramDictionary[index].begin(), NgramDictionary[index].begin() + EntryLength(index));
}

TEST(DictionaryEntries, TextsAndFillerAreAsListed) {
  std::istringstream words(EXPECTED_TEXTS);
  std::vector<std::string> expected;
  for (std::string word; words >> word;) expected.push_back(word);
  ASSERT_EQ(expected.size(), 155u);
  for (int i = 0; i < 155; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i) + " \"" + expected[i] + "\"");
    EXPECT_EQ(EntryText(i), expected[i]);
    EXPECT_EQ(EntryLength(i), static_cast<int>(expected[i].size()));
    // Filler after the text is spaces; the lookups never compare it.
    for (int k = EntryLength(i); k < 4; ++k) EXPECT_EQ(NgramDictionary[i][k], ' ') << "filler byte " << k;
    for (char c : expected[i]) {
      EXPECT_GE(c, 'a');
      EXPECT_LE(c, 'y') << "no entry holds a 'z'";
      EXPECT_NE(c, 'j');
    }
  }
  EXPECT_EQ(EntryText(LINE_BREAK_ENTRY), "\r\n");
  EXPECT_EQ(NgramDictionary[LINE_BREAK_ENTRY][2], 0);
  EXPECT_EQ(NgramDictionary[LINE_BREAK_ENTRY][3], 0);
}

TEST(DictionaryEntries, LengthsByGroup) {
  struct Case {
    int index;
    int length;
  } cases[] = {{0, 4}, {13, 4}, {14, 3}, {45, 3}, {46, 2}, {154, 2}, {155, 2}};
  for (const Case& c : cases) EXPECT_EQ(EntryLength(c.index), c.length) << "index " << c.index;
}

// The code of an index, by the ranges the format fixes.
int ExpectedCode(int index) {
  if (index <= 8) return index;
  if (index <= 25) return index + 5;
  if (index <= 154) return index + 101;
  return 31;
}

TEST(DictionaryCodes, CodesFollowTheRangesAndAreDistinct) {
  std::set<int> seen;
  for (int i = 0; i < DICTIONARY_SIZE; ++i) {
    SCOPED_TRACE("index " + std::to_string(i));
    EXPECT_EQ(EntryCode[i], ExpectedCode(i));
    EXPECT_EQ(EntryIndex(EntryCode[i]), i) << "EntryIndex must invert EntryCode";
    EXPECT_TRUE(seen.insert(EntryCode[i]).second) << "code used twice";
  }
  // The codes are exactly 0..8, 14..31 and 127..255: every other byte is no code.
  for (int b = 0; b < 256; ++b) {
    bool is_code = b <= 8 || (b >= 14 && b <= 31) || b >= 127;
    EXPECT_EQ(seen.count(b) == 1, is_code) << "byte " << b;
    EXPECT_EQ(EntryIndex(static_cast<uint8_t>(b)) != NO_ENTRY, is_code) << "byte " << b;
  }
}

TEST(DictionaryCodes, EntryIndexAtTheEdges) {
  struct Case {
    int byte;
    int index;  // NO_ENTRY when the byte is no code
    const char* text;
  } cases[] = {
      {0, 0, "came"},     {8, 8, "than"},   {9, NO_ENTRY, ""},  {10, NO_ENTRY, ""}, {11, NO_ENTRY, ""},
      {12, NO_ENTRY, ""}, {13, NO_ENTRY, ""}, {14, 9, "ther"}, {18, 13, "over"},   {19, 14, "can"},
      {30, 25, "the"},    {31, 155, "\r\n"}, {32, NO_ENTRY, ""}, {126, NO_ENTRY, ""}, {127, 26, "him"},
      {146, 45, "own"},   {147, 46, "la"},  {255, 154, "ty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("byte " + std::to_string(c.byte));
    ASSERT_EQ(EntryIndex(static_cast<uint8_t>(c.byte)), c.index);
    if (c.index != NO_ENTRY) {
      EXPECT_EQ(EntryText(c.index), c.text);
    }
  }
}

// The letter tables as worked out by hand from the entry list, by second letter 'a'..'z'.
TEST(DictionaryLetterTables, MatchTheListWorkedOutByHand) {
  //                                     a   b   c   d   e   f   g   h   i  j   k   l   m   n   o    p  q   r   s   t   u   v   w    x    y  z
  const std::vector<int> quad_start = {1, 3, 51, 53, 4, 23, 24, 9, 12, 0, 89, 29, 98, 31, 34, 119, 0, 13, 39, 42, 43, 14, 46, 149, 150, 0};
  const std::vector<int> triple_start = {15, 50, 51, 53, 20, 23, 24, 25, 27, 0, 89, 29, 98, 31, 34, 119, 0, 38, 39, 42, 43, 45, 46, 149, 150, 0};
  const std::vector<int> pair_first = {47, 50, 51, 53, 60, 76, 79, 82, 87, 0, 89, 92, 98, 104, 109, 119, 0, 124, 129, 134, 144, 0, 0, 149, 150, 0};
  const std::vector<int> pair_last = {49, 50, 52, 59, 75, 78, 81, 86, 88, 0, 91, 97, 103, 108, 118, 123, 0, 128, 133, 143, 148, 0, 0, 149, 155, 0};
  for (int slot = 0; slot < LETTER_COUNT; ++slot) {
    SCOPED_TRACE(std::string("letter '") + static_cast<char>('a' + slot) + "'");
    EXPECT_EQ(QuadStart[slot], quad_start[slot]) << "QuadStart";
    EXPECT_EQ(TripleStart[slot], triple_start[slot]) << "TripleStart";
    EXPECT_EQ(PairRange[slot].first, pair_first[slot]) << "PairRange first";
    EXPECT_EQ(PairRange[slot].last, pair_last[slot]) << "PairRange last";
  }
}

TEST(DictionaryLetterTables, LettersWithoutGroups) {
  for (char letter : {'j', 'q', 'z'}) {
    const int slot = letter - 'a';
    SCOPED_TRACE(std::string("letter '") + letter + "'");
    EXPECT_EQ(QuadStart[slot], 0);
    EXPECT_EQ(TripleStart[slot], 0);
    EXPECT_EQ(PairRange[slot].first, 0);
    EXPECT_EQ(PairRange[slot].last, 0);
  }
  // v and w have quads or triples but no pairs; b has a quad but no triple, so its triple start is "ab".
  EXPECT_EQ(PairRange['v' - 'a'].first, 0);
  EXPECT_EQ(PairRange['w' - 'a'].first, 0);
  EXPECT_EQ(TripleStart['v' - 'a'], 45);
  EXPECT_EQ(TripleStart['w' - 'a'], 46);
  EXPECT_EQ(TripleStart['b' - 'a'], 50);
  EXPECT_EQ(EntryText(TripleStart['b' - 'a'] - 1), "ab");
  // The y row's range (150, 155) covers the pairs at indices 149..154.
  EXPECT_EQ(PairRange['y' - 'a'].first, 150);
  EXPECT_EQ(PairRange['y' - 'a'].last, 155);
}

}  // namespace
}  // namespace novrek
