// Replaces carriage return plus line feed and the dictionary's letter groups by their code bytes, deciding at
// the oldest of up to four characters and preferring the longest group.
#pragma once

#include <cstdint>

#include "case_layer.h"
#include "dictionary_scans.h"
#include "run_conversion.h"
#include "text_format.h"

namespace novrek::layers {

class DictionaryMatcher {
 public:
  DictionaryMatcher(BlockReader& reader, ConversionType type) : source_(reader, type) {}

  // The chain's next byte into `writer`: one step of a pump. False at the end of data.
  bool PutNext(BlockWriter& writer) {
    uint8_t byte;
    if (!Next(byte)) return false;
    writer.PutByte(byte);
    return true;
  }

  // Yields the next body byte, or returns false at end of data.
  bool Next(uint8_t& out) {
    int n = fill_;
    uint32_t window = window_;
    // Fill the window to four; the first end of data stops the pulling for this call only.
    for (uint8_t b; n < 4 && source_.Next(b); ++n) window |= uint32_t{b} << (8 * n);
    if (n == 0) return false;
    const uint8_t c1 = static_cast<uint8_t>(window), c2 = static_cast<uint8_t>(window >> 8);
    int used = 1;
    out = c1;
    if (n >= 2) {
      if (c1 == CARRIAGE_RETURN && c2 == LINE_FEED) {
        out = CRLF_CODE;
        used = 2;
      } else if (IsGroupLetter(c1) && IsGroupLetter(c2)) {
        ScanResult match = LookUp(n, window);
        if (match.found) {
          out = match.code;
          used = match.length;
        }
      }
    }
    fill_ = static_cast<uint8_t>(n - used);
    window_ = static_cast<uint32_t>(uint64_t{window} >> (8 * used));
    return true;
  }

  // The whole chain's state where a run can begin: the case and spacing layers quiet.
  bool Quiet() const { return source_.Quiet(); }
  runs::ChainState State() const { return {source_.AfterLineFeed(), window_, fill_}; }
  void Resume(const runs::ChainState& state) {
    source_.Resume(state.after_line_feed);
    window_ = state.carry;
    fill_ = static_cast<uint8_t>(state.carry_count);
  }

 private:
  static ScanResult LookUp(int n, uint32_t window) {
    const uint8_t c2 = static_cast<uint8_t>(window >> 8), c3 = static_cast<uint8_t>(window >> 16);
    const uint16_t lead = static_cast<uint16_t>(window);
    if (n == 2) return PairScan(lead, c2);
    if (n == 3) return ScanFrom(TripleStart[LetterSlot(c2)], lead, 0, c2, c3);
    return ScanFrom(QuadStart[LetterSlot(c2)], lead, static_cast<uint16_t>(window >> 16), c2, c3);
  }

  CaseLayer source_;
  // The window's characters, the oldest in the low byte, as one word: a move by the used characters is one
  // shift, and the bytes above the fill are always 0.
  uint32_t window_ = 0;
  uint8_t fill_ = 0;  // characters carried over at the front of the window
};

}  // namespace novrek::layers
