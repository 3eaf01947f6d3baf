// Replaces carriage return plus line feed and the dictionary's letter groups by their code bytes, deciding at
// the oldest of up to four characters and preferring the longest group.
#pragma once

#include <cstdint>

#include "case_layer.h"
#include "dictionary_scans.h"
#include "text_format.h"

namespace novrek {

class DictionaryMatcher {
 public:
  explicit DictionaryMatcher(CaseLayer& source) : source_(source) {}

  // Yields the next body byte, or returns false at end of data.
  bool Next(uint8_t& out) {
    int n = fill_;
    // Fill the window to four; the first end of data stops the pulling for this call only.
    while (n < 4 && source_.Next(window_[n])) ++n;
    if (n == 0) return false;
    int used = 1;
    out = window_[0];
    if (n >= 2) {
      if (window_[0] == CARRIAGE_RETURN && window_[1] == LINE_FEED) {
        out = CRLF_CODE;
        used = 2;
      } else if (IsMatchLetter(window_[0]) && IsMatchLetter(window_[1])) {
        ScanResult match = LookUp(n);
        if (match.found) {
          out = match.code;
          used = match.length;
        }
      }
    }
    fill_ = static_cast<uint8_t>(n - used);
    for (int i = 0; i < fill_; ++i) window_[i] = window_[i + used];
    return true;
  }

 private:
  // No group holds a 'z', so 'z' never starts a match.
  static bool IsMatchLetter(uint8_t b) { return b >= 'a' && b <= 'y'; }

  ScanResult LookUp(int n) const {
    const uint8_t c2 = window_[1];
    const uint16_t lead = LeadKey(window_[0], c2);
    if (n == 2) return PairScan(lead, c2);
    if (n == 3) return ScanFrom(TripleStart[LetterSlot(c2)], lead, 0, c2, window_[2]);
    return ScanFrom(QuadStart[LetterSlot(c2)], lead, TailKey(window_[2], window_[3]), c2, window_[2]);
  }

  CaseLayer& source_;
  uint8_t window_[4] = {};
  uint8_t fill_ = 0;  // characters carried over at the front of the window
};

}  // namespace novrek
