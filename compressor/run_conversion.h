// Converts a stretch of input from the middle of a block in one go, yielding the bytes that the per-byte pull
// chain would yield for it, with no block read or write on the way. The chain itself still handles the edges
// of the blocks and the end of the data: a run stops where the chain can take over in exactly the state it
// would have reached on its own, so block reads, writes and progress displays happen as they always did.
//
// A run works in two passes over small fixed buffers. The first turns input bytes into the characters the
// matcher sees (line-start and punctuation spaces, escapes, capital marks). The second makes the matcher's
// decisions on them with table look-ups in place of the scans; the groups are the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "byte_classes.h"
#include "ngram_dictionary.h"
#include "text_format.h"

namespace novrek::runs {

constexpr std::size_t RUN_INPUT_MAX = 2048;
constexpr int CARRY_MAX = 3;  // characters the matcher holds between two of its decisions
// A line-start or punctuation space, an escape and the byte itself: at most three characters per input byte.
constexpr std::size_t RUN_CHARACTERS_MAX = CARRY_MAX + 3 * RUN_INPUT_MAX;
// Input bytes at the end of a run whose characters keep their resume counts; the chain takes over after one
// of them.
constexpr std::size_t TAKE_OVER_INPUT = 48;
// Room a run needs, for at least as many bytes again before that last stretch (and one more byte to look at
// after a last capital): below it the per-byte chain goes on alone.
constexpr std::size_t RUN_INPUT_MIN = 2 * TAKE_OVER_INPUT + 1;
constexpr std::size_t RUN_OUTPUT_MIN = 3 * 2 * TAKE_OVER_INPUT + CARRY_MAX + 1;

// The chain's state between two of its output bytes, where the case layer holds nothing and the spacing layer
// has no byte pending (it may be just after a line feed).
struct ChainState {
  bool after_line_feed;
  uint32_t carry;  // the matcher's carried characters, the oldest in the low byte; bytes above them are 0
  int carry_count;
  bool operator==(const ChainState& other) const {
    return after_line_feed == other.after_line_feed && carry == other.carry && carry_count == other.carry_count;
  }
};

struct RunResult {
  std::size_t input_used;
  std::size_t output_count;
  ChainState state;
};

// Characters: spacing, escapes and capital marks.

// Input bytes that the first pass cannot copy straight through, per conversion type: escapes, capitals and
// the bytes that bring a space. A byte after a line feed also takes the slow path, which the pass tests on its
// own.
template <ConversionType TYPE>
constexpr std::array<uint8_t, 256> SlowBytes = MaskedClasses(BYTE_ESCAPED | BYTE_CAPITAL | SpacedClasses(TYPE));

// After each character, how many input bytes the chain has taken once it has yielded that character, or
// NO_RESUME where it would still hold something of its own (a pending byte, a capital's follower, an escaped
// byte): the chain can take over only after characters with a count.
constexpr uint16_t NO_RESUME = 0xFFFF;

// Most bytes of a text are copied as they are; the compiler keeps that path straight.
inline bool Likely(bool condition) {
#if defined(__GNUC__)
  return __builtin_expect(condition, 1);
#else
  return condition;
#endif
}

// Turns in[0..count) into characters, with in[count] readable as the follower of a last capital. Returns the
// number of characters written to `characters`, with their resume counts in `resume` if RESUME_COUNTS.
template <ConversionType TYPE, CapitalRule RULE, bool RESUME_COUNTS>
std::size_t MakeCharacters(const uint8_t* in, std::size_t count, bool& after_line_feed, uint8_t* characters,
                           uint16_t* resume) {
  std::size_t n = 0;
  auto put = [&](uint8_t c, uint16_t taken) {
    characters[n] = c;
    if (RESUME_COUNTS) resume[n] = taken;
    ++n;
  };
  bool line_start = after_line_feed;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t b = in[i];
    const uint8_t kind = SlowBytes<TYPE>[b];
    const uint16_t taken = static_cast<uint16_t>(i + 1);
    if (Likely((kind | static_cast<uint8_t>(line_start)) == 0)) {
      put(b, taken);
      continue;
    }
    if (TYPE != NoSpacing) {
      if (line_start) {
        line_start = b == LINE_FEED;
        if (IsLineStart(b)) put(SPACE, NO_RESUME);
      } else if (b == LINE_FEED) {
        line_start = true;
      } else if (TYPE == LineAndPunctuationSpacing && IsPunctuation(b)) {
        put(SPACE, NO_RESUME);
      }
    }
    if (kind & BYTE_ESCAPED) {
      put(ESCAPE_CODE, NO_RESUME);
      put(b, taken);
    } else if (kind & BYTE_CAPITAL) {
      // A marked capital's follower is a plain letter, and comes next as its own input byte.
      if (IsLowerAfterCapital<RULE>(in[i + 1])) {
        put(CAPITAL_CODE, NO_RESUME);
        put(static_cast<uint8_t>(b + 32), NO_RESUME);
      } else {
        put(b, NO_RESUME);
      }
    } else {
      put(b, taken);
    }
  }
  after_line_feed = line_start;
  return n;
}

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

// The run.

// The characters of the last decision still ahead after this position: `covered - 1`, or where `covered` is 0
// (a decision begins here) the decision's length less one. One test and one conditional move on `covered`, the
// loop's only chain from one position to the next; left to itself the compiler may branch, and the branch
// would miss at every other word.
inline unsigned CoveredAfter(unsigned covered, unsigned length_less_one) {
#if defined(__GNUC__) && defined(__x86_64__)
  unsigned next = covered - 1;
  __asm__("test %[covered], %[covered]\n\tcmovz %[length], %[next]"
          : [next] "+r"(next)
          : [covered] "r"(covered), [length] "r"(length_less_one)
          : "cc");
  return next;
#else
  const unsigned decides = 0u - static_cast<unsigned>(covered == 0);
  return (length_less_one & decides) | ((covered - 1) & ~decides);
#endif
}

// Fixed storage of one run.
struct RunBuffers {
  uint8_t characters[RUN_CHARACTERS_MAX + 4];
  uint16_t resume[RUN_CHARACTERS_MAX];
};

// Converts from `in` (with `available` bytes from the reader's position) into `out` (with `room` bytes of space
// in the writer), starting from `entry`. Returns false, and changes nothing, where the run found no place for
// the chain to take over; the chain then goes on alone for a while.
template <ConversionType TYPE, CapitalRule RULE, PullRule PULL>
[[gnu::noinline]] bool ConvertRun(const uint8_t* in, std::size_t available, uint8_t* out, std::size_t room,
                                  const ChainState& entry, RunBuffers& buffers, RunResult& result) {
  uint8_t* characters = buffers.characters;
  uint16_t* resume = buffers.resume;
  // Every character gives at most one output byte, and the writer must not fill up within the run.
  std::size_t take = available - 1;
  if (take > RUN_INPUT_MAX) take = RUN_INPUT_MAX;
  if (take > (room - 1 - CARRY_MAX) / 3) take = (room - 1 - CARRY_MAX) / 3;
  if (take < 2 * TAKE_OVER_INPUT) return false;  // only where the caller gave less room than RUN_*_MIN

  // The characters: the carried ones, then those of the input, the last stretch with resume counts.
  const int carried = entry.carry_count;
  for (int i = 0; i < carried; ++i) characters[i] = static_cast<uint8_t>(entry.carry >> (8 * i));
  bool after_line_feed = entry.after_line_feed;
  const std::size_t bulk = take - TAKE_OVER_INPUT;
  const std::size_t tail_start = carried + MakeCharacters<TYPE, RULE, false>(in, bulk, after_line_feed,
                                                                             characters + carried, nullptr);
  const std::size_t count = tail_start + MakeCharacters<TYPE, RULE, true>(in + bulk, TAKE_OVER_INPUT, after_line_feed,
                                                                          characters + tail_start, resume + tail_start);
  for (std::size_t i = tail_start; i < count; ++i)
    if (resume[i] != NO_RESUME) resume[i] = static_cast<uint16_t>(resume[i] + bulk);

  // A decision at every position, each on its own, and the walk from decision to decision in the same loop:
  // whether a position begins a decision comes from a conditional move, not a branch.
  std::size_t written = 0;
  unsigned covered = 0;  // characters of the last decision still ahead
  unsigned info1 = ClassInfo[characters[0]], info2 = ClassInfo[characters[1]], info3 = ClassInfo[characters[2]];
  for (std::size_t i = 0; i < tail_start; ++i) {
    const unsigned info4 = ClassInfo[characters[i + 3]];
    const uint16_t d = DecisionOf(info1, info2 & 0xFF, info3 & 0xFF, info4 & 0xFF);
    info1 = info2;
    info2 = info3;
    info3 = info4;
    // Every position stores its byte; only a position that begins a decision keeps it.
    out[written] = DecidedByte(d);
    written += covered == 0;
    covered = CoveredAfter(covered, DecidedLength(d) - 1);
  }
  // From there one decision at a time, until the chain could take over after one.
  for (std::size_t at = tail_start + covered; at + 4 <= count;) {
    const std::size_t pulled_end = at + PulledFor<PULL>(characters + at);
    const uint16_t d = Decide(characters + at);
    out[written++] = DecidedByte(d);
    at += DecidedLength(d);
    if (pulled_end <= tail_start) continue;
    const uint16_t taken = resume[pulled_end - 1];
    if (taken == NO_RESUME) continue;
    result.input_used = taken;
    result.output_count = written;
    result.state.carry_count = static_cast<int>(pulled_end - at);
    result.state.carry = 0;
    for (std::size_t i = at; i < pulled_end; ++i) result.state.carry |= uint32_t{characters[i]} << (8 * (i - at));
    result.state.after_line_feed = TYPE != NoSpacing && in[taken - 1] == LINE_FEED;
    return true;
  }
  return false;
}

}  // namespace novrek::runs
