// Inserts a space after a line feed before a line-start byte, and for type 2 before each punctuation mark.
#pragma once

#include <cstdint>

#include "block_io.h"
#include "byte_classes.h"
#include "text_format.h"

namespace novrek::layers {

class SpacingLayer {
 public:
  SpacingLayer(BlockReader& reader, ConversionType type) : reader_(reader), type_(type) {}

  // Yields the next byte of the spaced text, or returns false at end of data (again on every later call).
  bool Next(uint8_t& out) {
    const uint8_t p = pending_;
    if (p == 0) {
      uint8_t b;
      if (!reader_.ReadByte(b)) return false;
      if (b == LINE_FEED) {
        pending_ = LINE_FEED;
        out = LINE_FEED;
      } else if (type_ == LineAndPunctuationSpacing && (ByteClasses[b] & BYTE_PUNCTUATION)) {
        pending_ = static_cast<uint8_t>(b - 32);  // below 32, so it cannot be taken for a line-start byte
        out = SPACE;
      } else {
        out = b;
      }
      return true;
    }
    if (p == LINE_FEED) {
      uint8_t b;
      if (!reader_.ReadByte(b)) return false;
      if (IsLineStart(b)) {
        pending_ = b;
        out = SPACE;
      } else if (b == LINE_FEED) {
        out = LINE_FEED;
      } else {
        pending_ = 0;
        out = b;
      }
      return true;
    }
    out = type_ == LineAndPunctuationSpacing && p < 32 ? static_cast<uint8_t>(p + 32) : p;
    pending_ = 0;
    return true;
  }

  // No byte pending: nothing, or just after a line feed.
  bool Quiet() const { return pending_ == 0 || pending_ == LINE_FEED; }
  bool AfterLineFeed() const { return pending_ == LINE_FEED; }
  void Resume(bool after_line_feed) { pending_ = after_line_feed ? LINE_FEED : 0; }

 private:
  BlockReader& reader_;
  const ConversionType type_;
  // 0 nothing pending; 10 after a line feed; below 32 a punctuation mark less 32; else a line-start byte.
  uint8_t pending_ = 0;
};

}  // namespace novrek::layers
