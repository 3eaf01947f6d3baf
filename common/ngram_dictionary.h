// The fixed dictionary of common English letter groups and the code byte of each group.
#pragma once

#include <array>
#include <cstdint>

namespace novrek {

// One dictionary slot: the group's letters, padded with filler that no lookup compares and no expansion emits.
using DictionaryEntry = std::array<uint8_t, 4>;

constexpr int DICTIONARY_SIZE = 156;
constexpr int FIRST_QUAD = 0;      // four-letter groups: indices 0..13
constexpr int LAST_QUAD = 13;
constexpr int FIRST_TRIPLE = 14;   // three-letter groups: indices 14..45
constexpr int LAST_TRIPLE = 45;
constexpr int FIRST_PAIR = 46;     // two-letter groups: indices 46..154
constexpr int LAST_PAIR = 154;
constexpr int LINE_BREAK_ENTRY = 155;  // carriage return, line feed
constexpr int NO_ENTRY = -1;

// Quads are sorted by (LeadKey, TailKey), triples by (LeadKey, third letter), pairs by LeadKey, so all entries
// with the same second letter stand together; the matcher's scans stop at the first entry above the window.
constexpr std::array<DictionaryEntry, DICTIONARY_SIZE> NgramDictionary = {{
    {'c', 'a', 'm', 'e'},  //   0 "came" code 0
    {'h', 'a', 'v', 'e'},  //   1 "have" code 1
    {'a', 'b', 'l', 'e'},  //   2 "able" code 2
    {'b', 'e', 'e', 'n'},  //   3 "been" code 3
    {'l', 'e', 's', 's'},  //   4 "less" code 4
    {'m', 'e', 'n', 't'},  //   5 "ment" code 5
    {'n', 'e', 's', 's'},  //   6 "ness" code 6
    {'s', 'e', 'l', 'f'},  //   7 "self" code 7
    {'t', 'h', 'a', 'n'},  //   8 "than" code 8
    {'t', 'h', 'e', 'r'},  //   9 "ther" code 14
    {'t', 'h', 'a', 't'},  //  10 "that" code 15
    {'w', 'i', 't', 'h'},  //  11 "with" code 16
    {'f', 'r', 'o', 'm'},  //  12 "from" code 17
    {'o', 'v', 'e', 'r'},  //  13 "over" code 18
    {'c', 'a', 'n', ' '},  //  14 "can" code 19
    {'d', 'a', 'y', ' '},  //  15 "day" code 20
    {'h', 'a', 'd', ' '},  //  16 "had" code 21
    {'m', 'a', 'n', ' '},  //  17 "man" code 22
    {'w', 'a', 's', ' '},  //  18 "was" code 23
    {'h', 'e', 'r', ' '},  //  19 "her" code 24
    {'t', 'e', 'r', ' '},  //  20 "ter" code 25
    {'v', 'e', 'r', ' '},  //  21 "ver" code 26
    {'o', 'f', 'f', ' '},  //  22 "off" code 27
    {'a', 'g', 'e', ' '},  //  23 "age" code 28
    {'g', 'h', 't', ' '},  //  24 "ght" code 29
    {'t', 'h', 'e', ' '},  //  25 "the" code 30
    {'h', 'i', 'm', ' '},  //  26 "him" code 127
    {'h', 'i', 's', ' '},  //  27 "his" code 128
    {'a', 'l', 'l', ' '},  //  28 "all" code 129
    {'i', 'l', 'l', ' '},  //  29 "ill" code 130
    {'a', 'n', 'd', ' '},  //  30 "and" code 131
    {'e', 'n', 't', ' '},  //  31 "ent" code 132
    {'i', 'n', 'g', ' '},  //  32 "ing" code 133
    {'c', 'o', 'm', ' '},  //  33 "com" code 134
    {'c', 'o', 'n', ' '},  //  34 "con" code 135
    {'f', 'o', 'r', ' '},  //  35 "for" code 136
    {'i', 'o', 'n', ' '},  //  36 "ion" code 137
    {'a', 'r', 'e', ' '},  //  37 "are" code 138
    {'e', 's', 't', ' '},  //  38 "est" code 139
    {'i', 's', 'h', ' '},  //  39 "ish" code 140
    {'i', 's', 't', ' '},  //  40 "ist" code 141
    {'i', 't', 'y', ' '},  //  41 "ity" code 142
    {'b', 'u', 't', ' '},  //  42 "but" code 143
    {'o', 'u', 'r', ' '},  //  43 "our" code 144
    {'i', 'v', 'e', ' '},  //  44 "ive" code 145
    {'o', 'w', 'n', ' '},  //  45 "own" code 146
    {'l', 'a', ' ', ' '},  //  46 "la" code 147
    {'r', 'a', ' ', ' '},  //  47 "ra" code 148
    {'s', 'a', ' ', ' '},  //  48 "sa" code 149
    {'a', 'b', ' ', ' '},  //  49 "ab" code 150
    {'a', 'c', ' ', ' '},  //  50 "ac" code 151
    {'i', 'c', ' ', ' '},  //  51 "ic" code 152
    {'a', 'd', ' ', ' '},  //  52 "ad" code 153
    {'e', 'd', ' ', ' '},  //  53 "ed" code 154
    {'i', 'd', ' ', ' '},  //  54 "id" code 155
    {'l', 'd', ' ', ' '},  //  55 "ld" code 156
    {'n', 'd', ' ', ' '},  //  56 "nd" code 157
    {'o', 'd', ' ', ' '},  //  57 "od" code 158
    {'u', 'd', ' ', ' '},  //  58 "ud" code 159
    {'b', 'e', ' ', ' '},  //  59 "be" code 160
    {'c', 'e', ' ', ' '},  //  60 "ce" code 161
    {'d', 'e', ' ', ' '},  //  61 "de" code 162
    {'f', 'e', ' ', ' '},  //  62 "fe" code 163
    {'g', 'e', ' ', ' '},  //  63 "ge" code 164
    {'h', 'e', ' ', ' '},  //  64 "he" code 165
    {'i', 'e', ' ', ' '},  //  65 "ie" code 166
    {'l', 'e', ' ', ' '},  //  66 "le" code 167
    {'m', 'e', ' ', ' '},  //  67 "me" code 168
    {'n', 'e', ' ', ' '},  //  68 "ne" code 169
    {'r', 'e', ' ', ' '},  //  69 "re" code 170
    {'s', 'e', ' ', ' '},  //  70 "se" code 171
    {'t', 'e', ' ', ' '},  //  71 "te" code 172
    {'v', 'e', ' ', ' '},  //  72 "ve" code 173
    {'w', 'e', ' ', ' '},  //  73 "we" code 174
    {'y', 'e', ' ', ' '},  //  74 "ye" code 175
    {'f', 'f', ' ', ' '},  //  75 "ff" code 176
    {'i', 'f', ' ', ' '},  //  76 "if" code 177
    {'o', 'f', ' ', ' '},  //  77 "of" code 178
    {'a', 'g', ' ', ' '},  //  78 "ag" code 179
    {'i', 'g', ' ', ' '},  //  79 "ig" code 180
    {'n', 'g', ' ', ' '},  //  80 "ng" code 181
    {'c', 'h', ' ', ' '},  //  81 "ch" code 182
    {'g', 'h', ' ', ' '},  //  82 "gh" code 183
    {'s', 'h', ' ', ' '},  //  83 "sh" code 184
    {'t', 'h', ' ', ' '},  //  84 "th" code 185
    {'w', 'h', ' ', ' '},  //  85 "wh" code 186
    {'l', 'i', ' ', ' '},  //  86 "li" code 187
    {'r', 'i', ' ', ' '},  //  87 "ri" code 188
    {'a', 'k', ' ', ' '},  //  88 "ak" code 189
    {'c', 'k', ' ', ' '},  //  89 "ck" code 190
    {'o', 'k', ' ', ' '},  //  90 "ok" code 191
    {'a', 'l', ' ', ' '},  //  91 "al" code 192
    {'e', 'l', ' ', ' '},  //  92 "el" code 193
    {'i', 'l', ' ', ' '},  //  93 "il" code 194
    {'l', 'l', ' ', ' '},  //  94 "ll" code 195
    {'o', 'l', ' ', ' '},  //  95 "ol" code 196
    {'u', 'l', ' ', ' '},  //  96 "ul" code 197
    {'a', 'm', ' ', ' '},  //  97 "am" code 198
    {'e', 'm', ' ', ' '},  //  98 "em" code 199
    {'i', 'm', ' ', ' '},  //  99 "im" code 200
    {'m', 'm', ' ', ' '},  // 100 "mm" code 201
    {'o', 'm', ' ', ' '},  // 101 "om" code 202
    {'u', 'm', ' ', ' '},  // 102 "um" code 203
    {'a', 'n', ' ', ' '},  // 103 "an" code 204
    {'e', 'n', ' ', ' '},  // 104 "en" code 205
    {'i', 'n', ' ', ' '},  // 105 "in" code 206
    {'o', 'n', ' ', ' '},  // 106 "on" code 207
    {'u', 'n', ' ', ' '},  // 107 "un" code 208
    {'d', 'o', ' ', ' '},  // 108 "do" code 209
    {'g', 'o', ' ', ' '},  // 109 "go" code 210
    {'h', 'o', ' ', ' '},  // 110 "ho" code 211
    {'l', 'o', ' ', ' '},  // 111 "lo" code 212
    {'m', 'o', ' ', ' '},  // 112 "mo" code 213
    {'n', 'o', ' ', ' '},  // 113 "no" code 214
    {'p', 'o', ' ', ' '},  // 114 "po" code 215
    {'r', 'o', ' ', ' '},  // 115 "ro" code 216
    {'s', 'o', ' ', ' '},  // 116 "so" code 217
    {'t', 'o', ' ', ' '},  // 117 "to" code 218
    {'a', 'p', ' ', ' '},  // 118 "ap" code 219
    {'e', 'p', ' ', ' '},  // 119 "ep" code 220
    {'o', 'p', ' ', ' '},  // 120 "op" code 221
    {'s', 'p', ' ', ' '},  // 121 "sp" code 222
    {'u', 'p', ' ', ' '},  // 122 "up" code 223
    {'a', 'r', ' ', ' '},  // 123 "ar" code 224
    {'e', 'r', ' ', ' '},  // 124 "er" code 225
    {'i', 'r', ' ', ' '},  // 125 "ir" code 226
    {'o', 'r', ' ', ' '},  // 126 "or" code 227
    {'u', 'r', ' ', ' '},  // 127 "ur" code 228
    {'a', 's', ' ', ' '},  // 128 "as" code 229
    {'e', 's', ' ', ' '},  // 129 "es" code 230
    {'i', 's', ' ', ' '},  // 130 "is" code 231
    {'s', 's', ' ', ' '},  // 131 "ss" code 232
    {'u', 's', ' ', ' '},  // 132 "us" code 233
    {'a', 't', ' ', ' '},  // 133 "at" code 234
    {'c', 't', ' ', ' '},  // 134 "ct" code 235
    {'e', 't', ' ', ' '},  // 135 "et" code 236
    {'i', 't', ' ', ' '},  // 136 "it" code 237
    {'n', 't', ' ', ' '},  // 137 "nt" code 238
    {'p', 't', ' ', ' '},  // 138 "pt" code 239
    {'r', 't', ' ', ' '},  // 139 "rt" code 240
    {'s', 't', ' ', ' '},  // 140 "st" code 241
    {'t', 't', ' ', ' '},  // 141 "tt" code 242
    {'u', 't', ' ', ' '},  // 142 "ut" code 243
    {'l', 'u', ' ', ' '},  // 143 "lu" code 244
    {'o', 'u', ' ', ' '},  // 144 "ou" code 245
    {'q', 'u', ' ', ' '},  // 145 "qu" code 246
    {'r', 'u', ' ', ' '},  // 146 "ru" code 247
    {'s', 'u', ' ', ' '},  // 147 "su" code 248
    {'e', 'x', ' ', ' '},  // 148 "ex" code 249
    {'a', 'y', ' ', ' '},  // 149 "ay" code 250
    {'b', 'y', ' ', ' '},  // 150 "by" code 251
    {'l', 'y', ' ', ' '},  // 151 "ly" code 252
    {'m', 'y', ' ', ' '},  // 152 "my" code 253
    {'r', 'y', ' ', ' '},  // 153 "ry" code 254
    {'t', 'y', ' ', ' '},  // 154 "ty" code 255
    {'\r', '\n', 0, 0},  // 155 carriage return, line feed: code 31
}};

// Code byte of each entry: 0..8 keep their index, 9..25 add 5, 26..154 add 101, the line break is 31.
constexpr uint8_t EntryCodeOf(int index) {
  return static_cast<uint8_t>(index <= 8 ? index : index <= 25 ? index + 5 : index <= 154 ? index + 101 : 31);
}

constexpr std::array<uint8_t, DICTIONARY_SIZE> MakeEntryCodes() {
  std::array<uint8_t, DICTIONARY_SIZE> codes{};
  for (int i = 0; i < DICTIONARY_SIZE; ++i) codes[i] = EntryCodeOf(i);
  return codes;
}
constexpr std::array<uint8_t, DICTIONARY_SIZE> EntryCode = MakeEntryCodes();

// The entry a byte stands for in a body, or NO_ENTRY for the bytes that are no code (9..13 and 32..126).
constexpr int EntryIndex(uint8_t b) {
  if (b <= 8) return b;
  if (b <= 13) return NO_ENTRY;
  if (b <= 30) return b - 5;
  if (b == 31) return LINE_BREAK_ENTRY;
  if (b <= 126) return NO_ENTRY;
  return b - 101;
}

constexpr int EntryLength(int index) { return index <= LAST_QUAD ? 4 : index <= LAST_TRIPLE ? 3 : 2; }

// Keys that order the entries: the second (fourth) letter weighs more than the first (third).
constexpr uint16_t LeadKey(uint8_t first, uint8_t second) { return static_cast<uint16_t>(first | second << 8); }
constexpr uint16_t TailKey(uint8_t third, uint8_t fourth) { return static_cast<uint16_t>(third | fourth << 8); }
constexpr uint16_t EntryLeadKey(int index) { return LeadKey(NgramDictionary[index][0], NgramDictionary[index][1]); }
constexpr uint16_t EntryTailKey(int index) { return TailKey(NgramDictionary[index][2], NgramDictionary[index][3]); }

// Letter tables by second letter 'a'..'z'. Values are entry index + 1, 0 for none. A letter without quads
// carries its triple start in QuadStart, one without triples its first pair in TripleStart, so the value
// alone tells the reader which group to scan: 1..14 quads, 15..46 triples, 47 and above pairs.
constexpr int LETTER_COUNT = 26;
constexpr int LAST_QUAD_SLOT = LAST_QUAD + 1;
constexpr int LAST_TRIPLE_SLOT = LAST_TRIPLE + 1;

struct SlotRange {
  uint8_t first;
  uint8_t last;
};

// The first entry of `first..last` whose second letter is `letter`, as index + 1; 0 for none.
constexpr uint8_t FirstWithSecondLetter(int first, int last, char letter) {
  for (int i = first; i <= last; ++i)
    if (NgramDictionary[i][1] == letter) return static_cast<uint8_t>(i + 1);
  return 0;
}

constexpr uint8_t LastWithSecondLetter(int first, int last, char letter) {
  for (int i = last; i >= first; --i)
    if (NgramDictionary[i][1] == letter) return static_cast<uint8_t>(i + 1);
  return 0;
}

constexpr std::array<SlotRange, LETTER_COUNT> MakePairRange() {
  std::array<SlotRange, LETTER_COUNT> ranges{};
  for (int k = 0; k < LETTER_COUNT; ++k) {
    const char letter = static_cast<char>('a' + k);
    ranges[k] = {FirstWithSecondLetter(FIRST_PAIR, LAST_PAIR, letter), LastWithSecondLetter(FIRST_PAIR, LAST_PAIR, letter)};
  }
  return ranges;
}
constexpr std::array<SlotRange, LETTER_COUNT> PairRange = MakePairRange();

// The first entry of `first..last` with each second letter; a letter without one falls through to `fallback`.
constexpr std::array<uint8_t, LETTER_COUNT> MakeStarts(int first, int last, const std::array<uint8_t, LETTER_COUNT>& fallback) {
  std::array<uint8_t, LETTER_COUNT> starts{};
  for (int k = 0; k < LETTER_COUNT; ++k) {
    const uint8_t found = FirstWithSecondLetter(first, last, static_cast<char>('a' + k));
    starts[k] = found != 0 ? found : fallback[k];
  }
  return starts;
}

constexpr std::array<uint8_t, LETTER_COUNT> PairFirsts() {
  std::array<uint8_t, LETTER_COUNT> firsts{};
  for (int k = 0; k < LETTER_COUNT; ++k) firsts[k] = PairRange[k].first;
  return firsts;
}
// A letter without triples starts at its first pair, one without quads at its triple start.
constexpr std::array<uint8_t, LETTER_COUNT> TripleStart = MakeStarts(FIRST_TRIPLE, LAST_TRIPLE, PairFirsts());
constexpr std::array<uint8_t, LETTER_COUNT> QuadStart = MakeStarts(FIRST_QUAD, LAST_QUAD, TripleStart);

namespace dictionary_checks {
constexpr bool GroupsSorted() {
  for (int i = FIRST_QUAD + 1; i <= LAST_QUAD; ++i) {
    if (EntryLeadKey(i - 1) > EntryLeadKey(i)) return false;
    if (EntryLeadKey(i - 1) == EntryLeadKey(i) && EntryTailKey(i - 1) >= EntryTailKey(i)) return false;
  }
  for (int i = FIRST_TRIPLE + 1; i <= LAST_TRIPLE; ++i) {
    if (EntryLeadKey(i - 1) > EntryLeadKey(i)) return false;
    if (EntryLeadKey(i - 1) == EntryLeadKey(i) && NgramDictionary[i - 1][2] >= NgramDictionary[i][2]) return false;
  }
  for (int i = FIRST_PAIR + 1; i <= LAST_PAIR; ++i)
    if (EntryLeadKey(i - 1) >= EntryLeadKey(i)) return false;
  return true;
}
// A quad scan that finds nothing hands on to a triple scan, which must not start at 0.
constexpr bool QuadLettersHaveTripleStarts() {
  for (int k = 0; k < LETTER_COUNT; ++k)
    if (FirstWithSecondLetter(FIRST_QUAD, LAST_QUAD, static_cast<char>('a' + k)) != 0 && TripleStart[k] == 0)
      return false;
  return true;
}
constexpr bool CodesInvertible() {
  for (int i = 0; i < DICTIONARY_SIZE; ++i)
    if (EntryIndex(EntryCode[i]) != i) return false;
  return true;
}
}  // namespace dictionary_checks

static_assert(dictionary_checks::GroupsSorted(), "the matcher's early exits need sorted groups");
static_assert(dictionary_checks::CodesInvertible(), "every code must map back to its entry");
static_assert(dictionary_checks::QuadLettersHaveTripleStarts(), "every letter with quads needs a triple start");

}  // namespace novrek
