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

// Which groups hold an entry that begins with a given first and second letter. Most letter pairs of a text
// begin no entry of some group, so the scan of that group is skipped: it could not have found anything.
constexpr uint8_t QUAD_LEAD = 1;
constexpr uint8_t TRIPLE_LEAD = 2;
constexpr uint8_t PAIR_LEAD = 4;

constexpr int LeadSlot(uint8_t first, uint8_t second) { return (first - 'a') * LETTER_COUNT + (second - 'a'); }

constexpr std::array<uint8_t, LETTER_COUNT * LETTER_COUNT> MakeLeadGroups() {
  std::array<uint8_t, LETTER_COUNT * LETTER_COUNT> groups{};
  for (int i = FIRST_QUAD; i <= LAST_PAIR; ++i) {
    uint8_t bit = i <= LAST_QUAD ? QUAD_LEAD : i <= LAST_TRIPLE ? TRIPLE_LEAD : PAIR_LEAD;
    groups[LeadSlot(NgramDictionary[i][0], NgramDictionary[i][1])] |= bit;
  }
  return groups;
}
constexpr std::array<uint8_t, LETTER_COUNT * LETTER_COUNT> LeadGroups = MakeLeadGroups();
static_assert(LeadGroups[LeadSlot('t', 'h')] == (QUAD_LEAD | TRIPLE_LEAD | PAIR_LEAD), "than, the, th");
static_assert(LeadGroups[LeadSlot('q', 'u')] == PAIR_LEAD && LeadGroups[LeadSlot('z', 'z')] == 0, "qu only");

// `lead` is LeadKey of two letters in 'a'..'y'.
inline uint8_t LeadGroupsOf(uint16_t lead) { return LeadGroups[LeadSlot(static_cast<uint8_t>(lead), lead >> 8)]; }

// The pair c1 c2, among the pairs with that second letter.
inline ScanResult PairScan(uint16_t lead, uint8_t c2) {
  const SlotRange range = PairRange[LetterSlot(c2)];
  if ((LeadGroupsOf(lead) & PAIR_LEAD) && range.first != 0) {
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
  if (!(LeadGroupsOf(lead) & TRIPLE_LEAD)) return PairScan(lead, c2);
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
  if (!(LeadGroupsOf(lead) & QUAD_LEAD)) return TripleScan(TripleStart[LetterSlot(c2)], lead, c2, c3);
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
