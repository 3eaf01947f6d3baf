// Escapes the bytes a reader would take for codes, and marks a capital followed by a lower-case letter.
#pragma once

#include <cstdint>

#include "block_io.h"
#include "byte_classes.h"
#include "spacing_layer.h"
#include "text_format.h"

namespace novrek::layers {

class CaseLayer {
 public:
  // The spacing layer is held by value: a chain with no references between its layers keeps their state in
  // registers.
  CaseLayer(BlockReader& reader, ConversionType type) : reader_(reader), spacing_(reader, type), type_(type) {}

  // Yields the next byte, or returns false at end of data (again on every later call).
  bool Next(uint8_t& out) {
    uint8_t b;
    // Idle first: the other states follow a marker, an escape or a capital only.
    if (state_ == IDLE) {
      if (!Source(b)) return false;
    } else if (state_ == BYTE_HELD) {
      state_ = IDLE;
      b = held_;
    } else if (state_ == CAPITAL_YIELDED) {
      out = held_;
      held_ = saved_;
      state_ = BYTE_HELD;
      return true;
    } else {
      out = held_;
      state_ = IDLE;
      return true;
    }
    const uint8_t kind = ByteClasses[b] & (BYTE_ESCAPED | BYTE_CAPITAL);
    if (kind == 0) {
      out = b;
      return true;
    }
    if (kind & BYTE_ESCAPED) {
      held_ = b;
      state_ = ESCAPE_YIELDED;
      out = ESCAPE_CODE;
      return true;
    }
    uint8_t next;
    if (!Source(next)) {
      out = b;
      return true;
    }
    if (IsLowerAfterCapital<CapitalRule::BeforeAToZ>(next)) {
      held_ = static_cast<uint8_t>(b + 32);
      saved_ = next;
      state_ = CAPITAL_YIELDED;
      out = CAPITAL_CODE;
    } else {
      // The byte after the capital is examined on the next call as if it came from the source.
      held_ = next;
      state_ = BYTE_HELD;
      out = b;
    }
    return true;
  }

  // Nothing held here or in the spacing layer.
  bool Quiet() const { return state_ == IDLE && spacing_.Quiet(); }
  bool AfterLineFeed() const { return spacing_.AfterLineFeed(); }
  void Resume(bool after_line_feed) { spacing_.Resume(after_line_feed); }

 private:
  enum State : uint8_t { IDLE = 0, CAPITAL_YIELDED = 1, ESCAPE_YIELDED = 2, BYTE_HELD = 3 };

  bool Source(uint8_t& b) { return type_ == NoSpacing ? reader_.ReadByte(b) : spacing_.Next(b); }

  BlockReader& reader_;
  SpacingLayer spacing_;
  const ConversionType type_;
  uint8_t state_ = IDLE;
  uint8_t held_ = 0;   // the lowered capital, the byte to escape, or the byte to examine
  uint8_t saved_ = 0;  // the lower-case letter after a marked capital
};

}  // namespace novrek::layers
