// A run's second pass: the matcher's decision at a position by three table look-ups by character class, in
// place of the dictionary scans; the groups are the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "byte_classes.h"
#include "ngram_dictionary.h"
#include "text_format.h"

namespace novrek::runs {

// Decisions: the dictionary by table.

// Character classes: 'a'..'y' are 0..24, carriage return 25, line feed 26, and 'z' and every other byte 27,
// since no group holds them.
constexpr int MATCH_CLASSES = 28;
constexpr uint8_t CLASS_CARRIAGE_RETURN = 25;
constexpr uint8_t CLASS_LINE_FEED = 26;
constexpr uint8_t CLASS_OTHER = 27;

constexpr std::array<uint8_t, 256> MakeMatchClasses() {
  std::array<uint8_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    classes[b] = IsGroupLetter(static_cast<uint8_t>(b)) ? static_cast<uint8_t>(b - 'a')
                 : b == CARRIAGE_RETURN        ? CLASS_CARRIAGE_RETURN
                 : b == LINE_FEED              ? CLASS_LINE_FEED
                                               : CLASS_OTHER;
  }
  return classes;
}
constexpr std::array<uint8_t, 256> MatchClasses = MakeMatchClasses();

// A decision: the byte yielded in bits 0..7 and the characters it stands for in bits 8..10. Bit 11 asks for
// the first character itself in place of bits 0..7, for a class that stands for many bytes.
constexpr int USED_SHIFT = 8;
constexpr uint16_t YIELD_FIRST = 0x800;

constexpr uint16_t Outcome(uint8_t out, int used) { return static_cast<uint16_t>(out | used << USED_SHIFT); }

// The decision is found in three look-ups by class, one per character after the first: the first two
// characters give a row of the second table, which with the third gives a row of the third table, which with
// the fourth gives the decision. Rows that no longer group can follow hold one decision in every cell, so
// that no look-up needs a test of what came before.
constexpr int SECOND_ROWS = 192;
constexpr int THIRD_ROWS = 192;

struct DecisionTables {
  std::array<uint8_t, MATCH_CLASSES * MATCH_CLASSES> first{};  // classes of c1, c2 -> second-table row
  std::array<uint8_t, SECOND_ROWS * MATCH_CLASSES> second{};   // row, class of c3 -> third-table row
  std::array<uint16_t, THIRD_ROWS * MATCH_CLASSES> third{};    // row, class of c4 -> decision
  int second_rows = 0;
  int third_rows = 0;
};

// Rows whose every cell leads to one decision, shared by all who need them: indexed by the decision.
struct FinalRows {
  std::array<int16_t, 0x1000> third{};
  std::array<int16_t, 0x1000> second{};
};

constexpr int FinalThirdRow(DecisionTables& t, FinalRows& finals, uint16_t decision) {
  if (finals.third[decision] >= 0) return finals.third[decision];
  const int r = t.third_rows++;
  for (int k = 0; k < MATCH_CLASSES; ++k) t.third[r * MATCH_CLASSES + k] = decision;
  finals.third[decision] = static_cast<int16_t>(r);
  return r;
}

constexpr int FinalSecondRow(DecisionTables& t, FinalRows& finals, uint16_t decision) {
  if (finals.second[decision] >= 0) return finals.second[decision];
  const int third_row = FinalThirdRow(t, finals, decision);
  const int r = t.second_rows++;
  for (int k = 0; k < MATCH_CLASSES; ++k) t.second[r * MATCH_CLASSES + k] = static_cast<uint8_t>(third_row);
  finals.second[decision] = static_cast<int16_t>(r);
  return r;
}

constexpr int ClassOf(uint8_t letter) { return letter - 'a'; }
constexpr uint8_t LetterOfClass(int k) { return static_cast<uint8_t>('a' + k); }
constexpr int PairCell(uint8_t a, uint8_t b) { return ClassOf(a) * MATCH_CLASSES + ClassOf(b); }

// Built entry by entry, longest groups last, so that each cell ends with the longest group it begins.
constexpr DecisionTables MakeDecisionTables() {
  DecisionTables t{};
  FinalRows finals{};
  for (int i = 0; i < 0x1000; ++i) finals.third[i] = finals.second[i] = -1;
  constexpr int CELLS = MATCH_CLASSES * MATCH_CLASSES;

  // Two characters: the pair, else the first character; the line break.
  std::array<uint16_t, CELLS> pair_decision{};
  for (int k1 = 0; k1 < MATCH_CLASSES; ++k1)
    for (int k2 = 0; k2 < MATCH_CLASSES; ++k2)
      pair_decision[k1 * MATCH_CLASSES + k2] =
          k1 < CLASS_CARRIAGE_RETURN ? Outcome(LetterOfClass(k1), 1) : static_cast<uint16_t>(YIELD_FIRST | Outcome(0, 1));
  pair_decision[CLASS_CARRIAGE_RETURN * MATCH_CLASSES + CLASS_LINE_FEED] = Outcome(CRLF_CODE, 2);
  for (int i = FIRST_PAIR; i <= LAST_PAIR; ++i)
    pair_decision[PairCell(NgramDictionary[i][0], NgramDictionary[i][1])] = Outcome(EntryCode[i], 2);

  // Three: a row per first two letters of the triples and quads, its cells the triple or else the pair.
  std::array<int, CELLS> lead_row{};
  for (int& row : lead_row) row = -1;
  std::array<uint16_t, SECOND_ROWS * MATCH_CLASSES> triple_decision{};
  std::array<int, SECOND_ROWS * MATCH_CLASSES> quad_row{};
  for (int& row : quad_row) row = -1;
  for (int i = FIRST_QUAD; i <= LAST_TRIPLE; ++i) {
    const int cell = PairCell(NgramDictionary[i][0], NgramDictionary[i][1]);
    if (lead_row[cell] >= 0) continue;
    const int r = lead_row[cell] = t.second_rows++;
    for (int k3 = 0; k3 < MATCH_CLASSES; ++k3) triple_decision[r * MATCH_CLASSES + k3] = pair_decision[cell];
  }
  for (int i = FIRST_TRIPLE; i <= LAST_TRIPLE; ++i) {
    const DictionaryEntry& e = NgramDictionary[i];
    triple_decision[lead_row[PairCell(e[0], e[1])] * MATCH_CLASSES + ClassOf(e[2])] = Outcome(EntryCode[i], 3);
  }
  // Four: a row per first three letters of the quads, its cells the quad or else what three letters give.
  for (int i = FIRST_QUAD; i <= LAST_QUAD; ++i) {
    const DictionaryEntry& e = NgramDictionary[i];
    const int at = lead_row[PairCell(e[0], e[1])] * MATCH_CLASSES + ClassOf(e[2]);
    if (quad_row[at] < 0) {
      quad_row[at] = t.third_rows++;
      for (int k4 = 0; k4 < MATCH_CLASSES; ++k4) t.third[quad_row[at] * MATCH_CLASSES + k4] = triple_decision[at];
    }
    t.third[quad_row[at] * MATCH_CLASSES + ClassOf(e[3])] = Outcome(EntryCode[i], 4);
  }

  for (int r = 0; r < t.second_rows; ++r)
    for (int k3 = 0; k3 < MATCH_CLASSES; ++k3) {
      const int at = r * MATCH_CLASSES + k3;
      t.second[at] = static_cast<uint8_t>(quad_row[at] >= 0 ? quad_row[at] : FinalThirdRow(t, finals, triple_decision[at]));
    }
  for (int cell = 0; cell < CELLS; ++cell)
    t.first[cell] = static_cast<uint8_t>(lead_row[cell] >= 0 ? lead_row[cell] : FinalSecondRow(t, finals, pair_decision[cell]));
  return t;
}
constexpr DecisionTables Decisions = MakeDecisionTables();
static_assert(Decisions.second_rows <= SECOND_ROWS && Decisions.third_rows <= THIRD_ROWS, "too few table rows");

// The tables as the per-position look-ups use them: rows as offsets into the next table, and decisions that
// yield the first character with 0 in its place, for the character's literal part to fill in.
struct DecisionOffsets {
  std::array<uint16_t, MATCH_CLASSES * MATCH_CLASSES> first{};
  std::array<uint16_t, SECOND_ROWS * MATCH_CLASSES> second{};
  std::array<uint16_t, THIRD_ROWS * MATCH_CLASSES> third{};
};

constexpr DecisionOffsets MakeDecisionOffsets() {
  DecisionOffsets o{};
  for (std::size_t i = 0; i < o.first.size(); ++i) o.first[i] = static_cast<uint16_t>(Decisions.first[i] * MATCH_CLASSES);
  for (std::size_t i = 0; i < o.second.size(); ++i) o.second[i] = static_cast<uint16_t>(Decisions.second[i] * MATCH_CLASSES);
  for (std::size_t i = 0; i < o.third.size(); ++i) o.third[i] = static_cast<uint16_t>(Decisions.third[i] & ~YIELD_FIRST);
  return o;
}
constexpr DecisionOffsets Offsets = MakeDecisionOffsets();

// Per byte: its class in bits 0..7 and, for a byte that begins no group, the byte itself in bits 8..15. A
// decision is its table cell with the first character's part added: nothing for a letter, whose decisions
// name their bytes; the byte itself for the others, whose decisions hold 0, except the line break's 31, which
// absorbs the carriage return's 13.
constexpr std::array<uint16_t, 256> MakeClassInfo() {
  std::array<uint16_t, 256> info{};
  for (int b = 0; b < 256; ++b)
    info[b] = static_cast<uint16_t>(MatchClasses[b] | (MatchClasses[b] >= CLASS_CARRIAGE_RETURN ? b << 8 : 0));
  return info;
}
constexpr std::array<uint16_t, 256> ClassInfo = MakeClassInfo();
static_assert((CRLF_CODE | CARRIAGE_RETURN) == CRLF_CODE, "the line break's code must absorb its first byte");

// Three look-ups, each row an offset into the next table: no multiplication and no test on the way.
inline uint16_t DecisionOf(unsigned info1, unsigned k2, unsigned k3, unsigned k4) {
  const unsigned second = Offsets.first[(info1 & 0xFF) * MATCH_CLASSES + k2] + k3;
  const unsigned third = Offsets.second[second] + k4;
  return static_cast<uint16_t>(Offsets.third[third] | info1 >> 8);
}

// The matcher's decision on the window c[0..3]: carriage return and line feed, else the longest group that
// begins at c[0], else c[0] itself.
inline uint16_t Decide(const uint8_t* c) {
  return DecisionOf(ClassInfo[c[0]], MatchClasses[c[1]], MatchClasses[c[2]], MatchClasses[c[3]]);
}

inline uint8_t DecidedByte(uint16_t decision) { return static_cast<uint8_t>(decision); }
inline int DecidedLength(uint16_t decision) { return decision >> USED_SHIFT; }

// Characters the matcher has pulled once it has decided at c[0], counted from c[0].
template <PullRule PULL>
int PulledFor(const uint8_t* c) {
  if (PULL == PullRule::FillWindow) return 4;
  const bool two_letters = MatchClasses[c[0]] < CLASS_CARRIAGE_RETURN && MatchClasses[c[1]] < CLASS_CARRIAGE_RETURN;
  if (!two_letters) return 2;  // carriage return and line feed, or a character that begins no group
  return MatchClasses[c[2]] < CLASS_CARRIAGE_RETURN ? 4 : 3;
}

}  // namespace novrek::runs
