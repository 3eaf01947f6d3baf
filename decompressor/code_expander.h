// Turns body bytes back into the spaced text: codes into their letters, escapes and capital marks undone.
#pragma once

#include <array>
#include <cstdint>

#include "ngram_dictionary.h"
#include "text_format.h"

namespace novrek {

// What a body byte stands for after no marker, as one table row: the text bytes (the first in the low 8 bits)
// and their number, so that a byte and a code take the same path without a branch on which it is.
enum class ExpansionKind : uint8_t {
  TEXT,            // the byte itself, or the letters of a dictionary group
  LINE_BREAK,      // carriage return, line feed
  ESCAPE_MARKER,   // the next byte stands for itself
  CAPITAL_MARKER,  // the next item begins with a capital
};

struct ExpansionRow {
  uint32_t text;
  uint8_t length;
  ExpansionKind kind;
};

constexpr std::array<ExpansionRow, 256> MakeExpansionRows() {
  std::array<ExpansionRow, 256> rows{};
  for (int b = 0; b < 256; ++b) {
    const int index = EntryIndex(static_cast<uint8_t>(b));
    ExpansionRow& row = rows[b];
    if (index == NO_ENTRY) {
      row = {static_cast<uint32_t>(b), 1, ExpansionKind::TEXT};
      if (b == ESCAPE_CODE) row.kind = ExpansionKind::ESCAPE_MARKER;
      if (b == CAPITAL_CODE) row.kind = ExpansionKind::CAPITAL_MARKER;
      continue;
    }
    const int length = EntryLength(index);
    row = {0, static_cast<uint8_t>(length), index == LINE_BREAK_ENTRY ? ExpansionKind::LINE_BREAK : ExpansionKind::TEXT};
    for (int i = 0; i < length; ++i) row.text |= static_cast<uint32_t>(NgramDictionary[index][i]) << (8 * i);
  }
  return rows;
}
constexpr std::array<ExpansionRow, 256> ExpansionRows = MakeExpansionRows();

// Hands `length` text bytes to `output`, one Emit each. An output that can take a group whose bytes after the
// first are all letters in one step overloads this.
template <class Output>
constexpr void EmitText(Output& output, uint32_t text, int length) {
  for (int i = 0; i < length; ++i) output.Emit(static_cast<uint8_t>(text >> (8 * i)));
}

// `Output` takes each byte of the spaced text through Emit(uint8_t).
template <class Output>
class CodeExpander {
 public:
  constexpr explicit CodeExpander(Output& output) : output_(output) {}

  constexpr void Feed(uint8_t b) {
    const ExpansionRow row = ExpansionRows[b];
    const uint8_t state = state_;
    // Most bytes arrive with no marker before them.
    if (state == NORMAL) {
      if (row.kind == ExpansionKind::TEXT) {
        EmitText(output_, row.text, row.length);
      } else if (row.kind == ExpansionKind::LINE_BREAK) {
        output_.Emit(CARRIAGE_RETURN);
        output_.Emit(LINE_FEED);
      } else {
        state_ = row.kind == ExpansionKind::ESCAPE_MARKER ? ESCAPED : CAPITALISED;
      }
      return;
    }
    state_ = NORMAL;
    if (state == ESCAPED) {
      output_.Emit(b);
    } else if (row.length >= 2) {
      // A capitalised code: its first letter goes up; the line break's carriage return too.
      output_.Emit(static_cast<uint8_t>(row.text - 32));
      for (int i = 1; i < row.length; ++i) output_.Emit(static_cast<uint8_t>(row.text >> (8 * i)));
    } else {
      output_.Emit(static_cast<uint8_t>(b - 32));  // markers are not markers here: 11 and 12 give 235 and 236
    }
  }

  enum State : uint8_t { NORMAL = 0, ESCAPED = 1, CAPITALISED = 2 };

  // For a decode loop that takes over between bytes and hands the state back.
  constexpr uint8_t CurrentState() const { return state_; }
  constexpr void SetState(uint8_t state) { state_ = state; }

 private:

  Output& output_;
  uint8_t state_ = NORMAL;  // a marker that ends the body is simply lost
};

}  // namespace novrek
