// Decodes runs of body bytes straight into the writer's buffer, one table row per byte and no branch on what
// the byte is. The rows are the per-byte expander and restorer themselves, run at compile time for every byte
// in every state, so the loop writes what they write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "code_expander.h"
#include "spacing_restorer.h"

namespace novrek {

// The expander's state as a shift count, so that the state after byte b is `StateAfterByte[b] >> code`: after
// no marker (code 0) that is the marker's state, after either marker (code 8 or 16) every entry shifts out to
// 0. The codes also pick the row block: row (code << 5) + b.
constexpr uint32_t ExpanderCode(uint8_t state) { return state * 8u; }
constexpr uint8_t ExpanderStateOf(uint32_t code) { return static_cast<uint8_t>(code / 8); }

// The restorer's held byte (nothing, a line feed, a space) as a shift count into a row: 32, 42 or 52. At each
// of those offsets a row holds a 10-bit field, what the restorer does with the row's text from that held byte:
//   bits 0-5  the held byte after it, as its shift count (a 64-bit shift takes its count modulo 64, so the
//             next row's field is found with one shift and the bits above do not disturb it)
//   bit  6    a held space is written in front of the text
//   bits 7-9  how many bytes are written in all, that space included
// Bits 0-31 of a row are the expander's text for the byte, the first in the low 8 bits.
constexpr int FIRST_HELD_FIELD = 32;
constexpr int HELD_FIELD_BITS = 10;
constexpr int PREFIX_BIT = 6;
constexpr int LENGTH_SHIFT = 7;
constexpr uint8_t HELD_BYTES[3] = {0, LINE_FEED, SPACE};

constexpr uint32_t HeldCode(uint8_t held) {
  const int index = held == LINE_FEED ? 1 : held == SPACE ? 2 : 0;
  return static_cast<uint32_t>(FIRST_HELD_FIELD + HELD_FIELD_BITS * index);
}
constexpr uint8_t HeldByteOf(uint64_t code) { return HELD_BYTES[((code & 63) - FIRST_HELD_FIELD) / HELD_FIELD_BITS]; }

// The most bytes one body byte writes: a four-letter group, and under type 2 a held space before it.
template <ConversionType TYPE>
constexpr std::size_t MAX_WRITTEN_PER_BYTE = TYPE == LineAndPunctuationSpacing ? 5 : 4;
// Every byte is one store of this many bytes; those beyond what it writes are overwritten later.
constexpr std::size_t STORE_BYTES = 8;

namespace decode_rows {

struct TextRecorder {
  uint8_t bytes[4]{};
  int count = 0;
  constexpr void Emit(uint8_t c) { bytes[count++] = c; }
};

struct WriteRecorder {
  uint8_t bytes[8]{};
  int count = 0;
  constexpr void PutByte(uint8_t b) { bytes[count++] = b; }
  constexpr void PutBytes(uint32_t text, int length) {
    for (int i = 0; i < length; ++i) PutByte(static_cast<uint8_t>(text >> (8 * i)));
  }
};

constexpr TextRecorder ExpandOne(uint8_t state, uint8_t b) {
  TextRecorder text;
  CodeExpander<TextRecorder> expander(text);
  expander.SetState(state);
  expander.Feed(b);
  return text;
}

constexpr uint8_t StateAfter(uint8_t state, uint8_t b) {
  TextRecorder text;
  CodeExpander<TextRecorder> expander(text);
  expander.SetState(state);
  expander.Feed(b);
  return expander.CurrentState();
}

// Whether `written` is `text` from its first byte on (prefix false) or a space and then `text`.
constexpr bool WrittenAs(const WriteRecorder& written, const TextRecorder& text, bool prefix) {
  const int from_text = written.count - (prefix ? 1 : 0);
  if (from_text < 0 || from_text > text.count) return false;
  if (prefix && written.bytes[0] != SPACE) return false;
  for (int i = 0; i < from_text; ++i)
    if (written.bytes[i + (prefix ? 1 : 0)] != text.bytes[i]) return false;
  return true;
}

// The field for byte b in expander state `state` with `held` held by the restorer.
template <ConversionType TYPE>
constexpr uint64_t HeldField(uint8_t state, uint8_t b, uint8_t held, const TextRecorder& text) {
  WriteRecorder written;
  SpacingRestorer<TYPE, WriteRecorder> restorer(written);
  restorer.SetHeld(held);
  CodeExpander<SpacingRestorer<TYPE, WriteRecorder>> expander(restorer);
  expander.SetState(state);
  expander.Feed(b);
  bool prefix = false;
  if (!WrittenAs(written, text, false)) {
    if (!WrittenAs(written, text, true)) throw "a byte writes what a row cannot say";
    prefix = true;
  }
  if (static_cast<std::size_t>(written.count) > MAX_WRITTEN_PER_BYTE<TYPE>) throw "a byte writes too much";
  return HeldCode(restorer.Held()) | static_cast<uint64_t>(prefix) << PREFIX_BIT |
         static_cast<uint64_t>(written.count) << LENGTH_SHIFT;
}

// Type 1 never holds a byte, type 3 never a space; their rows leave those fields empty.
template <ConversionType TYPE>
constexpr bool CanHold(uint8_t held) {
  return held == 0 || (held == LINE_FEED && TYPE != NoSpacing) || TYPE == LineAndPunctuationSpacing;
}

template <ConversionType TYPE>
constexpr std::array<uint64_t, 3 * 256> MakeRows() {
  std::array<uint64_t, 3 * 256> rows{};
  for (uint8_t state = 0; state < 3; ++state) {
    for (int b = 0; b < 256; ++b) {
      const TextRecorder text = ExpandOne(state, static_cast<uint8_t>(b));
      uint64_t row = 0;
      for (int i = 0; i < text.count; ++i) row |= static_cast<uint64_t>(text.bytes[i]) << (8 * i);
      for (uint8_t held : HELD_BYTES) {
        if (!CanHold<TYPE>(held)) continue;
        const uint64_t field = HeldField<TYPE>(state, static_cast<uint8_t>(b), held, text);
        if (!CanHold<TYPE>(HeldByteOf(field))) throw "a byte leads to a held byte that has no field";
        row |= field << HeldCode(held);
      }
      rows[(ExpanderCode(state) << 5) + static_cast<unsigned>(b)] = row;
    }
  }
  return rows;
}

constexpr std::array<uint8_t, 256> MakeStateAfterByte() {
  std::array<uint8_t, 256> codes{};
  for (int b = 0; b < 256; ++b) {
    codes[b] = static_cast<uint8_t>(ExpanderCode(StateAfter(0, static_cast<uint8_t>(b))));
    for (uint8_t state = 1; state < 3; ++state)
      if (static_cast<uint32_t>(codes[b] >> ExpanderCode(state)) !=
          ExpanderCode(StateAfter(state, static_cast<uint8_t>(b))))
        throw "a marker's state does not last one byte";
  }
  return codes;
}

}  // namespace decode_rows

template <ConversionType TYPE>
constexpr std::array<uint64_t, 3 * 256> DecodeRows = decode_rows::MakeRows<TYPE>();
constexpr std::array<uint8_t, 256> StateAfterByte = decode_rows::MakeStateAfterByte();

inline void StoreEightBytes(uint8_t* at, uint64_t bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(at, &bytes, 8);
#else
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(bytes >> (8 * i));
#endif
}

// How many body bytes DecodeRun may take into a buffer with `room` bytes left.
template <ConversionType TYPE>
constexpr std::size_t BytesWithRoom(std::size_t room) {
  return room < STORE_BYTES ? 0 : (room - STORE_BYTES) / MAX_WRITTEN_PER_BYTE<TYPE> + 1;
}

// Decodes `count` body bytes from `in` into `out`, which has room for BytesWithRoom of them, and returns the
// end of what it wrote. `expander` and `held` are the codes above, carried in and out.
template <ConversionType TYPE>
inline uint8_t* DecodeRun(const uint8_t* in, std::size_t count, uint8_t* out, uint32_t& expander, uint64_t& held) {
  const uint64_t* rows = DecodeRows<TYPE>.data();
  uint32_t state = expander;
  uint64_t at = held;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t b = in[i];
    const uint64_t row = rows[(state << 5) + b];
    state = StateAfterByte[b] >> state;
    if (TYPE == NoSpacing) {
      // Nothing is ever held: only the first field counts.
      StoreEightBytes(out, row);
      out += (row >> (FIRST_HELD_FIELD + LENGTH_SHIFT)) & 7;
      continue;
    }
    const uint64_t field = row >> (at & 63);
    at = field;
    uint64_t bytes = row;
    if (TYPE == LineAndPunctuationSpacing) {
      const uint64_t prefix_shift = (field >> (PREFIX_BIT - 3)) & 8;  // 8 when a held space goes first
      bytes = static_cast<uint64_t>(static_cast<uint32_t>(row)) << prefix_shift | prefix_shift << 2;
    }
    StoreEightBytes(out, bytes);
    out += (field >> LENGTH_SHIFT) & 7;
  }
  expander = state;
  held = at & 63;
  return out;
}

}  // namespace novrek
