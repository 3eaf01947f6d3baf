// novrekf's byte pipeline, bound once per file: each variant is its own instantiation, so no stage tests the
// conversion type while bytes flow, and every stage hands back its byte with an end-of-data flag.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "block_io.h"
#include "byte_classes.h"
#include "dictionary_scans.h"
#include "run_conversion.h"
#include "text_format.h"

namespace novrek::fast {

struct Pulled {
  uint8_t byte;
  bool end;  // end of data: `byte` means nothing
};

inline Pulled Byte(uint8_t b) { return {b, false}; }
inline Pulled EndOfData() { return {0, true}; }

class ReaderSource {
 public:
  explicit ReaderSource(BlockReader& reader) : reader_(reader) {}
  Pulled Next() {
    uint8_t b;
    return reader_.ReadByte(b) ? Byte(b) : EndOfData();
  }

  // Type 1 has no spacing state.
  bool Quiet() const { return true; }
  bool AfterLineFeed() const { return false; }
  void Resume(bool) {}

 private:
  BlockReader& reader_;
};

// Line-start spaces always; punctuation spaces only in the variant bound for type 2.
template <bool PUNCTUATION_SPACES>
class SpacingLayer {
 public:
  explicit SpacingLayer(BlockReader& reader) : reader_(reader) {}

  Pulled Next() {
    const uint8_t p = pending_;
    if (p == 0) {
      Pulled r = reader_.Next();
      if (r.end) return r;
      if (!(ByteClasses[r.byte] & SPACED)) return r;
      if (r.byte == LINE_FEED) {
        pending_ = LINE_FEED;
        return r;
      }
      pending_ = static_cast<uint8_t>(r.byte - 32);
      return Byte(SPACE);
    }
    if (p == LINE_FEED) {
      Pulled r = reader_.Next();
      if (r.end) return r;
      if (IsLineStart(r.byte)) {
        pending_ = r.byte;
        return Byte(SPACE);
      }
      if (r.byte != LINE_FEED) pending_ = 0;
      return r;
    }
    pending_ = 0;
    // Without punctuation spaces only line-start bytes, all 32 or more, are ever pending.
    return Byte(PUNCTUATION_SPACES && p < 32 ? static_cast<uint8_t>(p + 32) : p);
  }

  // No byte pending: nothing, or just after a line feed.
  bool Quiet() const { return pending_ == 0 || pending_ == LINE_FEED; }
  bool AfterLineFeed() const { return pending_ == LINE_FEED; }
  void Resume(bool after_line_feed) { pending_ = after_line_feed ? LINE_FEED : 0; }

 private:
  static constexpr uint8_t SPACED = SpacedClasses(PUNCTUATION_SPACES ? LineAndPunctuationSpacing : LineSpacing);

  ReaderSource reader_;
  uint8_t pending_ = 0;
};

// The case layer's source for each type: the reader for type 1, the spacing layer with or without punctuation
// spaces for types 2 and 3.
template <ConversionType TYPE>
using SourceFor = std::conditional_t<TYPE == NoSpacing, ReaderSource, SpacingLayer<TYPE == LineAndPunctuationSpacing>>;

// Each stage holds the stage below it by value, so one pipeline is one local object with no pointers inside
// but the reader's: the compiler keeps its few state bytes in registers across the whole pump loop.
template <class Source>
class CaseLayer {
 public:
  explicit CaseLayer(BlockReader& reader) : source_(reader) {}

  Pulled Next() {
    uint8_t b;
    // Idle first: the other states follow a marker, an escape or a capital only.
    if (state_ == IDLE) {
      Pulled r = source_.Next();
      if (r.end) return r;
      b = r.byte;
    } else if (state_ == BYTE_HELD) {
      state_ = IDLE;
      b = held_;
    } else if (state_ == CAPITAL_YIELDED) {
      state_ = BYTE_HELD;
      b = held_;
      held_ = saved_;
      return Byte(b);
    } else {
      state_ = IDLE;
      return Byte(held_);
    }
    const uint8_t kind = ByteClasses[b];
    if (!(kind & (BYTE_ESCAPED | BYTE_CAPITAL))) return Byte(b);
    if (kind & BYTE_ESCAPED) {
      held_ = b;
      state_ = ESCAPE_YIELDED;
      return Byte(ESCAPE_CODE);
    }
    Pulled next = source_.Next();
    if (next.end) return Byte(b);
    if (IsLowerAfterCapital<CapitalRule::BeforeAToY>(next.byte)) {
      saved_ = next.byte;
      held_ = static_cast<uint8_t>(b + 32);
      state_ = CAPITAL_YIELDED;
      return Byte(CAPITAL_CODE);
    }
    held_ = next.byte;
    state_ = BYTE_HELD;
    return Byte(b);
  }

  // Nothing held here or below.
  bool Quiet() const { return state_ == IDLE && source_.Quiet(); }
  bool AfterLineFeed() const { return source_.AfterLineFeed(); }
  void Resume(bool after_line_feed) { source_.Resume(after_line_feed); }

 private:
  enum State : uint8_t { IDLE = 0, CAPITAL_YIELDED = 1, ESCAPE_YIELDED = 2, BYTE_HELD = 3 };

  Source source_;
  uint8_t state_ = IDLE;
  uint8_t held_ = 0;
  uint8_t saved_ = 0;
};

// Pulls a character only while a match is still possible: CR LF is decided on two characters, a third is
// taken only after two letters, a fourth only after three.
template <class Source>
class DictionaryMatcher {
 public:
  explicit DictionaryMatcher(BlockReader& reader) : source_(reader) {}

  // The chain's next byte into `writer`: one step of a pump. False at the end of data.
  bool PutNext(BlockWriter& writer) {
    const Pulled r = Next();
    if (!r.end) writer.PutByte(r.byte);
    return !r.end;
  }

  Pulled Next() {
    if (fill_ != 3) {
      if (fill_ == 0) {
        Pulled r = source_.Next();
        if (r.end) return r;
        c1_ = r.byte;
      }
      if (fill_ <= 1) {
        Pulled r = source_.Next();
        if (r.end) {
          fill_ = 0;
          return Byte(c1_);
        }
        c2_ = r.byte;
      }
      fill_ = 0;
      // Tested on copies: on the two members side by side the compiler would merge the tests into one
      // 16-bit load of bytes just stored one at a time, which the processor cannot forward.
      const uint8_t c1 = c1_, c2 = c2_;
      if (c1 == CARRIAGE_RETURN && c2 == LINE_FEED) return Byte(CRLF_CODE);
      if (!IsGroupLetter(c1_) || !IsGroupLetter(c2_)) return ShiftOne();
      Pulled r = source_.Next();
      if (r.end) {
        ScanResult pair = PairScan(LeadKey(c1_, c2_), c2_);
        return pair.found ? Byte(pair.code) : ShiftOne();
      }
      c3_ = r.byte;
    }
    // Three characters, c1 and c2 letters.
    fill_ = 0;
    const uint16_t lead = LeadKey(c1_, c2_);
    const int slot = LetterSlot(c2_);
    if (!IsGroupLetter(c3_)) return AfterThree(PairScan(lead, c2_));
    Pulled r = source_.Next();
    if (r.end) return AfterThree(ScanFrom(TripleStart[slot], lead, 0, c2_, c3_));
    const uint8_t c4 = r.byte;
    ScanResult match = IsGroupLetter(c4) ? ScanFrom(QuadStart[slot], lead, TailKey(c3_, c4), c2_, c3_)
                                         : ScanFrom(TripleStart[slot], lead, 0, c2_, c3_);
    return AfterFour(match, c4);
  }

  // The whole chain's state where a run can begin: the case and spacing layers quiet.
  bool Quiet() const { return source_.Quiet(); }
  runs::ChainState State() const {
    const uint32_t carry = fill_ == 0 ? 0 : fill_ == 1 ? c1_ : fill_ == 2 ? (c1_ | c2_ << 8) : (c1_ | c2_ << 8 | c3_ << 16);
    return {source_.AfterLineFeed(), carry, fill_};
  }
  // Where a run ended. Three carried characters begin with two letters, as this matcher's own do.
  void Resume(const runs::ChainState& state) {
    source_.Resume(state.after_line_feed);
    c1_ = static_cast<uint8_t>(state.carry);
    c2_ = static_cast<uint8_t>(state.carry >> 8);
    c3_ = static_cast<uint8_t>(state.carry >> 16);
    fill_ = static_cast<uint8_t>(state.carry_count);
  }

 private:
  Pulled ShiftOne() {
    const uint8_t out = c1_;
    c1_ = c2_;
    fill_ = 1;
    return Byte(out);
  }

  Pulled AfterThree(ScanResult match) {
    if (match.found && match.length == 3) return Byte(match.code);
    if (match.found) {
      c1_ = c3_;
      fill_ = 1;
      return Byte(match.code);
    }
    const uint8_t out = c1_;
    c1_ = c2_;
    c2_ = c3_;
    fill_ = 2;
    return Byte(out);
  }

  Pulled AfterFour(ScanResult match, uint8_t c4) {
    if (!match.found) {
      const uint8_t out = c1_;
      c1_ = c2_;
      c2_ = c3_;
      c3_ = c4;
      fill_ = 3;
      return Byte(out);
    }
    if (match.length == 3) {
      c1_ = c4;
      fill_ = 1;
    } else if (match.length == 2) {
      c1_ = c3_;
      c2_ = c4;
      fill_ = 2;
    }
    return Byte(match.code);
  }

  CaseLayer<Source> source_;
  uint8_t c1_ = 0, c2_ = 0, c3_ = 0;
  uint8_t fill_ = 0;  // characters carried: 0, c1, c1 c2, or c1 c2 c3 (then c1 and c2 are letters)
};

}  // namespace novrek::fast

namespace novrek {

// What novrekf is: the stages bound once per file, a capital marked before the group letters 'a'..'y' only,
// a matcher that pulls a character only while a match is still possible.
struct Fast {
  template <ConversionType TYPE>
  using Chain = fast::DictionaryMatcher<fast::SourceFor<TYPE>>;
  static constexpr CapitalRule CAPITAL = CapitalRule::BeforeAToY;
  static constexpr PullRule PULL = PullRule::WhileMatchPossible;
};

}  // namespace novrek
