// A run's second pass: the matcher's decision at a position by table look-ups by character class, in place of
// the dictionary scans; the groups are the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_classes.h"
#include "ngram_dictionary.h"
#include "run_paths.h"
#include "text_format.h"

#if NOVREK_X86_RUN_PATHS
#include <emmintrin.h>
#endif

namespace novrek::runs {

// Character classes: 'a'..'z' are 0..25, every other byte 26, carriage return 27 and line feed 28. No group
// holds 'z' or the other bytes; 'z' keeps a class of its own only because a class is then a byte less 'a',
// at most 26.
constexpr int MATCH_CLASSES = 29;
constexpr uint8_t CLASS_Z = 25;
constexpr uint8_t CLASS_OTHER = 26;
constexpr uint8_t CLASS_CARRIAGE_RETURN = 27;
constexpr uint8_t CLASS_LINE_FEED = 28;

constexpr std::array<uint8_t, 256> MakeMatchClasses() {
  std::array<uint8_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    classes[b] = b >= 'a' && b <= 'z'   ? static_cast<uint8_t>(b - 'a')
                 : b == CARRIAGE_RETURN ? CLASS_CARRIAGE_RETURN
                 : b == LINE_FEED       ? CLASS_LINE_FEED
                                        : CLASS_OTHER;
  }
  return classes;
}
constexpr std::array<uint8_t, 256> MatchClasses = MakeMatchClasses();

// A class of the letters that groups are made of.
constexpr bool IsLetterClass(unsigned k) { return k < CLASS_Z; }
static_assert(IsGroupLetter('z' - 1) && !IsGroupLetter('z'), "the group letters must be the classes below 'z'");

// The classes of a stretch of characters, ahead of the decisions: each path writes k[i] = MatchClasses[c[i]]
// for i in [0, count). The portable path reads and writes exactly that; the SSE2 path works in groups of 16
// and so may read c and write k up to CLASSIFY_SLACK bytes past their ends.
constexpr std::size_t CLASSIFY_SLACK = 15;

inline void ClassifyPortable(const uint8_t* c, std::size_t count, uint8_t* k) {
  for (std::size_t i = 0; i < count; ++i) k[i] = MatchClasses[c[i]];
}

#if NOVREK_X86_RUN_PATHS
// A byte less 'a', without sign and at most CLASS_OTHER, is its class but for the line-break bytes, which it
// takes one and two above.
inline void ClassifySse2(const uint8_t* c, std::size_t count, uint8_t* k) {
  static_assert(CLASS_CARRIAGE_RETURN == CLASS_OTHER + 1 && CLASS_LINE_FEED == CLASS_OTHER + 2, "");
  const __m128i a = _mm_set1_epi8('a');
  const __m128i other = _mm_set1_epi8(static_cast<char>(CLASS_OTHER));
  const __m128i carriage_return = _mm_set1_epi8(static_cast<char>(CARRIAGE_RETURN));
  const __m128i line_feed = _mm_set1_epi8(static_cast<char>(LINE_FEED));
  for (std::size_t i = 0; i < count; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    const __m128i is_line_feed = _mm_cmpeq_epi8(x, line_feed);  // -1 where it is one
    __m128i classes = _mm_min_epu8(_mm_sub_epi8(x, a), other);
    classes = _mm_sub_epi8(classes, _mm_cmpeq_epi8(x, carriage_return));
    classes = _mm_sub_epi8(_mm_sub_epi8(classes, is_line_feed), is_line_feed);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(k + i), classes);
  }
}
#endif

inline void Classify(const uint8_t* c, std::size_t count, uint8_t* k) {
#if NOVREK_X86_RUN_PATHS
  ClassifySse2(c, count, k);
#else
  ClassifyPortable(c, count, k);
#endif
}

// Decisions: the dictionary by table.

// A decision: the byte yielded in bits 0..7 and the characters it stands for, less one, in bits 8..9. In the
// table, bits 0..7 hold the byte yielded XOR the window's first character: so 0 for every first character that
// yields itself (a letter that begins no group, or any other byte), and no look-up needs the byte itself.
constexpr int USED_SHIFT = 8;

constexpr uint16_t Outcome(uint8_t out_xor_first, int used) {
  return static_cast<uint16_t>(out_xor_first | (used - 1) << USED_SHIFT);
}

// Two classes as one index, the first in the low byte: the 16-bit little-endian value of the two classes.
constexpr int PAIR_INDEXES = MATCH_CLASSES + 256 * (MATCH_CLASSES - 1);
constexpr unsigned PairIndex(unsigned first, unsigned second) { return first | second << 8; }

// The pair index of k[0] and k[1], by one load where the bytes stand in that order.
inline unsigned PairAt(const uint8_t* k) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint16_t pair;
  std::memcpy(&pair, k, sizeof pair);
  return pair;
#else
  return PairIndex(k[0], k[1]);
#endif
}

// The decision on a window c1..c4 is a cell of one grid: its row from the classes of c1 and c2 (the lead),
// its column from those of c3 and c4 (the tail). Each lead that begins a triple or quad has a row of its own;
// every other lead decides alone, with one decision in every cell of a row shared by the leads that decide
// alike. The tails fall into columns by what they can complete: a triple, by its third letter, and a quad, by
// its last two.
//
// A pair of classes has one place for both of its parts: its column in bits 8..15 and its row in bits 0..7.
// The cell of a window is then the tail's place with the lead's low byte in its own: columns lie 256 cells
// apart, so that no multiplication or addition joins the two. (Rows 256 cells apart would save the copy of
// the tail's place, but spread the grid over 64 KiB, where this way it takes 13.)
constexpr int GRID_ROWS_MAX = 128;
constexpr int GRID_COLUMNS_MAX = 32;
constexpr int GRID_COLUMN_STRIDE = 256;

struct DecisionGrid {
  std::array<uint16_t, GRID_COLUMNS_MAX * GRID_COLUMN_STRIDE> cells{};
  std::array<uint16_t, PAIR_INDEXES> place{};  // a pair's column, times GRID_COLUMN_STRIDE, and its row
  int rows = 0;
  int columns = 0;
};

// The cell of a window from the places of its lead and its tail.
inline std::size_t CellOf(std::size_t lead_place, std::size_t tail_place) {
  return (tail_place & 0xFF00) | (lead_place & 0xFF);
}

constexpr int ClassOf(uint8_t letter) { return MatchClasses[letter]; }
constexpr int CELLS = MATCH_CLASSES * MATCH_CLASSES;
constexpr int Cell(int first, int second) { return first * MATCH_CLASSES + second; }

// What two classes decide with no more: the line break, a pair, else the first character alone.
constexpr std::array<uint16_t, CELLS> MakePairDecisions() {
  std::array<uint16_t, CELLS> decisions{};
  for (uint16_t& d : decisions) d = Outcome(0, 1);
  decisions[Cell(CLASS_CARRIAGE_RETURN, CLASS_LINE_FEED)] = Outcome(CRLF_CODE ^ CARRIAGE_RETURN, 2);
  for (int i = FIRST_PAIR; i <= LAST_PAIR; ++i) {
    const DictionaryEntry& e = NgramDictionary[i];
    decisions[Cell(ClassOf(e[0]), ClassOf(e[1]))] = Outcome(EntryCode[i] ^ e[0], 2);
  }
  return decisions;
}

// Built entry by entry, longest groups last, so that each cell ends with the longest group it begins.
constexpr DecisionGrid MakeDecisionGrid() {
  DecisionGrid g{};
  const std::array<uint16_t, CELLS> pairs = MakePairDecisions();
  std::array<bool, CELLS> begins_longer{};  // the pair begins a triple or a quad
  std::array<bool, MATCH_CLASSES> ends_triple{};
  std::array<bool, CELLS> ends_quad{};
  for (int i = FIRST_QUAD; i <= LAST_TRIPLE; ++i) {
    const DictionaryEntry& e = NgramDictionary[i];
    begins_longer[Cell(ClassOf(e[0]), ClassOf(e[1]))] = true;
    if (i <= LAST_QUAD) ends_quad[Cell(ClassOf(e[2]), ClassOf(e[3]))] = true;
    else ends_triple[ClassOf(e[2])] = true;
  }

  // Columns: tails alike in the triple they may end and the quad they may end share one.
  std::array<int, GRID_COLUMNS_MAX> column_key{}, column_tail{};
  std::array<int, CELLS> column_of{};
  for (int tail = 0; tail < CELLS; ++tail) {
    const int k3 = tail / MATCH_CLASSES;
    const int key = (ends_triple[k3] ? k3 + 1 : 0) * (CELLS + 1) + (ends_quad[tail] ? tail + 1 : 0);
    int c = 0;
    while (c < g.columns && column_key[c] != key) ++c;
    if (c == g.columns) {
      column_key[c] = key;
      column_tail[c] = tail;
      ++g.columns;
    }
    column_of[tail] = c;
  }
  // Rows: one for each lead that begins a triple or a quad, one for each decision of the others.
  std::array<int, CELLS> row_of{};
  std::array<int, 1 << (USED_SHIFT + 2)> row_of_decision{};
  for (int& r : row_of_decision) r = -1;
  for (int lead = 0; lead < CELLS; ++lead) {
    int& shared = row_of_decision[pairs[lead]];
    const bool own = begins_longer[lead] || shared < 0;
    const int r = own ? g.rows++ : shared;
    if (own) {
      for (int c = 0; c < g.columns; ++c) g.cells[c * GRID_COLUMN_STRIDE + r] = pairs[lead];
      if (!begins_longer[lead]) shared = r;
    }
    row_of[lead] = r;
  }
  // The triples over the pairs, then the quads over the triples, each in the columns of the tails it ends.
  for (int i = LAST_TRIPLE; i >= FIRST_QUAD; --i) {
    const DictionaryEntry& e = NgramDictionary[i];
    const int r = row_of[Cell(ClassOf(e[0]), ClassOf(e[1]))];
    for (int c = 0; c < g.columns; ++c) {
      const int tail = column_tail[c];
      const bool ends =
          i <= LAST_QUAD ? tail == Cell(ClassOf(e[2]), ClassOf(e[3])) : tail / MATCH_CLASSES == ClassOf(e[2]);
      if (ends) g.cells[c * GRID_COLUMN_STRIDE + r] = Outcome(EntryCode[i] ^ e[0], EntryLength(i));
    }
  }

  for (int k1 = 0; k1 < MATCH_CLASSES; ++k1)
    for (int k2 = 0; k2 < MATCH_CLASSES; ++k2) {
      const int pair = Cell(k1, k2);
      g.place[PairIndex(k1, k2)] = static_cast<uint16_t>(column_of[pair] * GRID_COLUMN_STRIDE + row_of[pair]);
    }
  return g;
}
constexpr DecisionGrid Grid = MakeDecisionGrid();
static_assert(Grid.rows <= GRID_ROWS_MAX && Grid.columns <= GRID_COLUMNS_MAX, "too small a grid");
static_assert(GRID_COLUMNS_MAX * GRID_COLUMN_STRIDE <= 0x10000 && GRID_ROWS_MAX <= 0x100, "places are 16 bits");

// The table's decision on the window whose classes begin at k (as the table holds it: XOR the first
// character). Three look-ups, the first two independent of each other.
inline uint16_t DecisionOfClasses(const uint8_t* k) {
  return Grid.cells[CellOf(Grid.place[PairAt(k)], Grid.place[PairAt(k + 2)])];
}

// The decision as yielded at a window that begins with `first`.
inline uint16_t Yielded(uint16_t table_decision, uint8_t first) {
  return static_cast<uint16_t>(table_decision ^ first);
}

inline uint8_t DecidedByte(uint16_t decision) { return static_cast<uint8_t>(decision); }
inline int DecidedLength(uint16_t decision) { return (decision >> USED_SHIFT) + 1; }

// The matcher's decision on the window c[0..3]: carriage return and line feed, else the longest group that
// begins at c[0], else c[0] itself. The plain path: classes by table, one character at a time.
inline uint16_t Decide(const uint8_t* c) {
  const uint8_t k[4] = {MatchClasses[c[0]], MatchClasses[c[1]], MatchClasses[c[2]], MatchClasses[c[3]]};
  return Yielded(DecisionOfClasses(k), c[0]);
}

// Characters the matcher has pulled once it has decided at a window whose classes begin at k, counted from
// the window's first.
template <PullRule PULL>
int PulledFor(const uint8_t* k) {
  if (PULL == PullRule::FillWindow) return 4;
  // Carriage return and line feed, or a character that begins no group.
  if (!IsLetterClass(k[0]) || !IsLetterClass(k[1])) return 2;
  return IsLetterClass(k[2]) ? 4 : 3;
}

// The walk from decision to decision, one position at a time. `walk` holds, from bit 8 on, the characters of
// the last decision still ahead (bits 0..7 are left over from its cell). Where those are 0 a decision begins
// here: its byte is kept (`written` counts it) and `walk` takes the decision's cell. Every position stores its
// byte at out[written]; only one that begins a decision keeps it. No branch: it would miss at every other word.
constexpr unsigned WALK_CHARACTER = 1u << USED_SHIFT;

struct PortableStep {
  static std::size_t Cell(std::size_t lead_place, std::size_t tail_place) { return CellOf(lead_place, tail_place); }
  static void Take(unsigned cell, const uint8_t& first, uint8_t* out, unsigned& walk, std::size_t& written) {
    out[written] = static_cast<uint8_t>(cell ^ first);
    const bool decides = walk < WALK_CHARACTER;
    written += decides;
    walk = decides ? cell : walk - WALK_CHARACTER;
  }
};

#if NOVREK_X86_RUN_PATHS
// The borrow of walk - WALK_CHARACTER is set exactly where a decision begins: it picks the cell and counts the
// byte. The walk's only chain from one position to the next is that subtraction and the conditional move.
struct AsmStep {
  // The lead's low byte moved into a copy of the tail's place: two instructions where the compiler makes
  // three, and the copy costs no execution where registers are renamed.
  static std::size_t Cell(std::size_t lead_place, std::size_t tail_place) {
    std::size_t cell;
    __asm__("movb %b[lead], %b[cell]" : [cell] "=r"(cell) : "0"(tail_place), [lead] "r"(lead_place));
    return cell;
  }
  static void Take(unsigned cell, const uint8_t& first, uint8_t* out, unsigned& walk, std::size_t& written) {
    __asm__("xorb %[first], %b[cell]\n\t"
            "movb %b[cell], (%[out],%[written])\n\t"
            "sub %[one], %[walk]\n\t"
            "cmovb %[cell], %[walk]\n\t"
            "adc $0, %[written]"
            : [walk] "+r"(walk), [written] "+r"(written), [cell] "+r"(cell)
            : [first] "m"(first), [out] "r"(out), [one] "i"(WALK_CHARACTER)
            : "cc", "memory");
  }
};
using Step = AsmStep;
#else
using Step = PortableStep;
#endif

// A decision at every position of characters[0..end) (with classes k, and three characters and classes more
// readable after it), each on its own, and the walk from decision to decision in the same loop. The place of
// the pair two positions ahead gives the column here and the row there, so each position makes one look-up
// by a pair of classes and one of its cell. Returns the bytes kept in `out`, and in `covered` the characters
// of the last decision still ahead after `end`.
template <class STEP = Step>
std::size_t DecideStretch(const uint8_t* characters, const uint8_t* k, std::size_t end, uint8_t* out,
                          unsigned& covered) {
  std::size_t written = 0;
  unsigned walk = 0;
  // Each position's decision takes the place of its pair, found two positions before, and finds the place of
  // the pair two ahead: four positions a round, so that no place moves from one register to another between
  // rounds.
  auto decide = [&](std::size_t i, std::size_t lead) {
    const std::size_t ahead = Grid.place[PairAt(k + i + 2)];
    STEP::Take(Grid.cells[STEP::Cell(lead, ahead)], characters[i], out, walk, written);
    return ahead;
  };
  std::size_t place = Grid.place[PairAt(k)], next_place = Grid.place[PairAt(k + 1)];
  std::size_t i = 0;
#pragma GCC unroll 4
  for (; i + 4 <= end; i += 4) {
    const std::size_t third = decide(i, place);
    const std::size_t fourth = decide(i + 1, next_place);
    place = decide(i + 2, third);
    next_place = decide(i + 3, fourth);
  }
  for (; i < end; ++i) {
    const std::size_t ahead = decide(i, place);
    place = next_place;
    next_place = ahead;
  }
  covered = walk >> USED_SHIFT;
  return written;
}

}  // namespace novrek::runs
