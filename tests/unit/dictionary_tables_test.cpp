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

// The letter tables rebuilt from the entry list by their definition: entry index + 1 of the first quad,
// triple and first/last pair with each second letter, falling through to the next group where there is none.
TEST(DictionaryLetterTables, MatchTheTablesRebuiltFromTheEntries) {
  for (int slot = 0; slot < LETTER_COUNT; ++slot) {
    const char letter = static_cast<char>('a' + slot);
    SCOPED_TRACE(std::string("letter '") + letter + "'");
    int pair_first = 0, pair_last = 0;
    for (int i = FIRST_PAIR; i <= LAST_PAIR; ++i) {
      if (NgramDictionary[i][1] != letter) continue;
      if (pair_first == 0) pair_first = i + 1;
      EXPECT_TRUE(pair_last == 0 || pair_last == i) << "pairs with one second letter must stand together";
      pair_last = i + 1;
    }
    int triple_start = pair_first;
    for (int i = FIRST_TRIPLE; i <= LAST_TRIPLE; ++i)
      if (NgramDictionary[i][1] == letter) {
        triple_start = i + 1;
        break;
      }
    int quad_start = triple_start;
    bool has_quads = false;
    for (int i = FIRST_QUAD; i <= LAST_QUAD; ++i)
      if (NgramDictionary[i][1] == letter) {
        quad_start = i + 1;
        has_quads = true;
        break;
      }
    EXPECT_EQ(PairRange[slot].first, pair_first) << "PairRange first";
    EXPECT_EQ(PairRange[slot].last, pair_last) << "PairRange last";
    EXPECT_EQ(TripleStart[slot], triple_start) << "TripleStart";
    EXPECT_EQ(QuadStart[slot], quad_start) << "QuadStart";
    // A quad scan that finds nothing hands on to a triple scan, which must never start at slot 0.
    if (has_quads) {
      EXPECT_NE(TripleStart[slot], 0);
    }
    EXPECT_LE(PairRange[slot].last, LINE_BREAK_ENTRY) << "no pair range reaches the line break entry";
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
