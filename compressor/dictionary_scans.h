// Look-ups of a window of characters in the dictionary: short linear scans over the sorted groups, started at
// the second letter's slot and stopped at the first entry above the window.
#pragma once

#include <array>
#include <cstdint>

#include "ngram_dictionary.h"

namespace novrek {

struct ScanResult {
  bool found;
  uint8_t code;
  uint8_t length;  // 2, 3 or 4 characters replaced by the code
};

// The letter tables are indexed by a second letter in 'a'..'y'.
inline int LetterSlot(uint8_t letter) { return letter - 'a'; }

// What the dictionary holds for a first and second letter: the third letters of its quads (bits 0..25, one per
// letter from 'a'), those of its triples (the same from bit 32) and whether it is a pair (bit 63). Most windows
// of a text meet no entry of some group, and the scan of that group is skipped: it could not have found one.
constexpr int TRIPLE_THIRDS_SHIFT = 32;
constexpr uint64_t PAIR_ENTRY = uint64_t{1} << 63;

constexpr uint64_t ThirdLetterBit(uint8_t third) {
  return third >= 'a' && third <= 'z' ? uint64_t{1} << (third - 'a') : 0;
}

constexpr int LeadSlot(uint8_t first, uint8_t second) { return (first - 'a') * LETTER_COUNT + (second - 'a'); }

constexpr std::array<uint64_t, LETTER_COUNT * LETTER_COUNT> MakeLeadEntries() {
  std::array<uint64_t, LETTER_COUNT * LETTER_COUNT> entries{};
  for (int i = FIRST_QUAD; i <= LAST_PAIR; ++i) {
    const DictionaryEntry& e = NgramDictionary[i];
    uint64_t bit = i <= LAST_QUAD     ? ThirdLetterBit(e[2])
                   : i <= LAST_TRIPLE ? ThirdLetterBit(e[2]) << TRIPLE_THIRDS_SHIFT
                                      : PAIR_ENTRY;
    entries[LeadSlot(e[0], e[1])] |= bit;
  }
  return entries;
}
constexpr std::array<uint64_t, LETTER_COUNT * LETTER_COUNT> LeadEntries = MakeLeadEntries();
static_assert(LeadEntries[LeadSlot('t', 'h')] ==
                  (ThirdLetterBit('a') | ThirdLetterBit('e') | ThirdLetterBit('e') << TRIPLE_THIRDS_SHIFT | PAIR_ENTRY),
              "than, that, ther; the; th");
static_assert(LeadEntries[LeadSlot('q', 'u')] == PAIR_ENTRY && LeadEntries[LeadSlot('z', 'z')] == 0, "qu only");

// `lead` is LeadKey of two letters in 'a'..'y'.
inline uint64_t LeadEntriesOf(uint16_t lead) {
  return LeadEntries[LeadSlot(static_cast<uint8_t>(lead), static_cast<uint8_t>(lead >> 8))];
}

// The pair c1 c2, among the pairs with that second letter.
inline ScanResult PairScan(uint16_t lead, uint8_t c2) {
  const SlotRange range = PairRange[LetterSlot(c2)];
  if ((LeadEntriesOf(lead) & PAIR_ENTRY) && range.first != 0) {
    for (int i = range.first - 1; i <= range.last - 1; ++i) {
      uint16_t entry = EntryLeadKey(i);
      if (lead < entry) break;
      if (lead == entry) return {true, EntryCode[i], 2};
    }
  }
  return {false, 0, 0};
}

// The triple c1 c2 c3 from slot `start` on, else the pair.
inline ScanResult TripleScan(int start, uint16_t lead, uint8_t c2, uint8_t c3) {
  if (!(LeadEntriesOf(lead) & ThirdLetterBit(c3) << TRIPLE_THIRDS_SHIFT)) return PairScan(lead, c2);
  for (int i = start - 1; i <= LAST_TRIPLE; ++i) {
    uint16_t entry = EntryLeadKey(i);
    if (lead < entry) break;
    if (lead == entry) {
      uint8_t third = NgramDictionary[i][2];
      if (c3 == third) return {true, EntryCode[i], 3};
      if (c3 < third) break;
    }
  }
  return PairScan(lead, c2);
}

// The quad c1 c2 c3 c4 from slot `start` on, else the triple, else the pair.
inline ScanResult QuadScan(int start, uint16_t lead, uint16_t tail, uint8_t c2, uint8_t c3) {
  if (!(LeadEntriesOf(lead) & ThirdLetterBit(c3))) return TripleScan(TripleStart[LetterSlot(c2)], lead, c2, c3);
  for (int i = start - 1; i <= LAST_QUAD; ++i) {
    uint16_t entry = EntryLeadKey(i);
    if (lead < entry) break;
    if (lead == entry) {
      uint16_t entry_tail = EntryTailKey(i);
      if (tail == entry_tail) return {true, EntryCode[i], 4};
      if (tail < entry_tail) break;
    }
  }
  return TripleScan(TripleStart[LetterSlot(c2)], lead, c2, c3);
}

// Dispatch on a letter-table value: 0 none, up to 14 quads, up to 46 triples, beyond that pairs.
inline ScanResult ScanFrom(int slot, uint16_t lead, uint16_t tail, uint8_t c2, uint8_t c3) {
  if (slot == 0) return {false, 0, 0};
  if (slot <= LAST_QUAD_SLOT) return QuadScan(slot, lead, tail, c2, c3);
  if (slot <= LAST_TRIPLE_SLOT) return TripleScan(slot, lead, c2, c3);
  return PairScan(lead, c2);
}

}  // namespace novrek
