// Removes the spaces that the compressor inserted: after a line feed (types 2 and 3) and the last space before
// a punctuation mark (type 2).
#pragma once

#include <cstdint>

#include "block_io.h"
#include "text_format.h"

namespace novrek {

// `Writer` takes the bytes that stay through PutByte and PutBytes: the BlockWriter, or a WriteCursor on it in
// the decode loop.
template <ConversionType TYPE, class Writer = BlockWriter>
class SpacingRestorer {
 public:
  constexpr explicit SpacingRestorer(Writer& writer) : writer_(writer) {}

  constexpr void Emit(uint8_t c) {
    if (TYPE == NoSpacing) {
      writer_.PutByte(c);
      return;
    }
    switch (held_) {
      case LINE_FEED:
        // The first space after a line feed was inserted; so were line feeds' line-start spaces in a run.
        if (c == SPACE) {
          held_ = 0;
          return;
        }
        break;
      case SPACE:
        // A held space before a mark was inserted; before anything else it is the text's own.
        if (IsPunctuation(c)) {
          held_ = 0;
          writer_.PutByte(c);
          return;
        }
        writer_.PutByte(SPACE);
        break;
    }
    if (c == LINE_FEED) {
      held_ = LINE_FEED;
      writer_.PutByte(c);
    } else if (TYPE == LineAndPunctuationSpacing && c == SPACE) {
      held_ = SPACE;
    } else {
      held_ = 0;
      writer_.PutByte(c);
    }
  }

  // A byte alone, or the letters of a dictionary group: none of those letters is a line feed, a space or a
  // mark, so only the first byte meets the held state and the others go straight to the writer.
  constexpr void EmitText(uint32_t text, int length) {
    if (TYPE == NoSpacing) {
      writer_.PutBytes(text, length);
      return;
    }
    Emit(static_cast<uint8_t>(text));
    writer_.PutBytes(text >> 8, length - 1);
  }

  // A space that ends the spaced text is the text's own.
  constexpr void Finish() {
    if (held_ == SPACE) writer_.PutByte(SPACE);
    held_ = 0;
  }

  // For a decode loop that takes over between bytes and hands the held byte back.
  constexpr uint8_t Held() const { return held_; }
  constexpr void SetHeld(uint8_t held) { held_ = held; }

 private:
  Writer& writer_;
  uint8_t held_ = 0;  // 0 nothing; 10 after a line feed; 32 a space held back (type 2)
};

// The expander's text groups, taken in one step.
template <ConversionType TYPE, class Writer>
constexpr void EmitText(SpacingRestorer<TYPE, Writer>& restorer, uint32_t text, int length) {
  restorer.EmitText(text, length);
}

}  // namespace novrek
