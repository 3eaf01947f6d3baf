// Turns body bytes back into the spaced text: codes into their letters, escapes and capital marks undone.
#pragma once

#include <cstdint>

#include "ngram_dictionary.h"
#include "text_format.h"

namespace novrek {

// `Output` takes each byte of the spaced text through Emit(uint8_t).
template <class Output>
class CodeExpander {
 public:
  explicit CodeExpander(Output& output) : output_(output) {}

  void Feed(uint8_t b) {
    const uint8_t state = state_;
    state_ = NORMAL;
    if (state == ESCAPED) {
      output_.Emit(b);
      return;
    }
    const int index = EntryIndex(b);
    if (index != NO_ENTRY) {
      EmitEntry(index, state == CAPITALISED ? 32 : 0);
    } else if (state == CAPITALISED) {
      // Markers are not markers here: 11 and 12 give 235 and 236.
      output_.Emit(static_cast<uint8_t>(b - 32));
    } else if (b == ESCAPE_CODE) {
      state_ = ESCAPED;
    } else if (b == CAPITAL_CODE) {
      state_ = CAPITALISED;
    } else {
      output_.Emit(b);
    }
  }

 private:
  enum State : uint8_t { NORMAL = 0, ESCAPED = 1, CAPITALISED = 2 };

  void EmitEntry(int index, uint8_t first_letter_shift) {
    const DictionaryEntry& entry = NgramDictionary[index];
    output_.Emit(static_cast<uint8_t>(entry[0] - first_letter_shift));
    output_.Emit(entry[1]);
    const int length = EntryLength(index);
    if (length >= 3) output_.Emit(entry[2]);
    if (length == 4) output_.Emit(entry[3]);
  }

  Output& output_;
  uint8_t state_ = NORMAL;  // a marker that ends the body is simply lost
};

}  // namespace novrek
