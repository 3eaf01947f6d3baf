// Decodes runs of body bytes straight into the writer's buffer, one table row per byte and no branch on what
// the byte is. The rows are the per-byte expander and restorer themselves, run at compile time for every byte
// in every state, so the loop writes what they write.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "code_expander.h"
#include "spacing_restorer.h"

namespace novrek {

// The expander's state as a shift count, so that the state after byte b is `StateAfterByte[b] >> code`: after
// no marker (code 0) that is the marker's state, after either marker (code 32, or 96, which a 64-bit shift
// takes as 32) every entry, all below 2^32, shifts out to 0. The codes also pick the row block: row b + 8 *
// code, one address computation.
constexpr uint64_t EXPANDER_CODES[3] = {0, 32, 96};
constexpr std::size_t ROW_COUNT = 1024;
constexpr uint64_t ExpanderCode(uint8_t state) { return EXPANDER_CODES[state]; }
constexpr uint8_t ExpanderStateOf(uint64_t code) { return code == 0 ? 0 : code == 32 ? 1 : 2; }

// The restorer's held byte (nothing, a line feed, a space) as a shift count into a row: 32, 42 or 52. At each
// of those offsets a row holds a 10-bit field, what the restorer does with the row's text from that held byte:
//   bits 0-5  the held byte after it, as its shift count (a 64-bit shift takes its count modulo 64, so the
//             next row's field is found with one shift and the bits above do not disturb it)
//   bit  6    a held space is written in front of the text
//   bits 7-9  how many bytes are written in all, that space included
// Bits 0-31 of a row are the expander's text for the byte, the first in the low 8 bits. Under type 1, which
// never holds a byte, bits 61-63 repeat the length of the first field, so that one shift finds it.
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
// Every byte is one store of its four text bytes, those beyond what it writes overwritten later; under type
// 2 behind a held space, which is stored first.
template <ConversionType TYPE>
constexpr std::size_t STORE_REACH = TYPE == LineAndPunctuationSpacing ? 5 : 4;
constexpr int TYPE_1_LENGTH_SHIFT = 61;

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
constexpr std::array<uint64_t, ROW_COUNT> MakeRows() {
  std::array<uint64_t, ROW_COUNT> rows{};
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
        if (TYPE == NoSpacing) row |= (field >> LENGTH_SHIFT) << TYPE_1_LENGTH_SHIFT;
      }
      rows[static_cast<std::size_t>(b) + 8 * ExpanderCode(state)] = row;
    }
  }
  return rows;
}

constexpr std::array<uint8_t, 256> MakeStateAfterByte() {
  std::array<uint8_t, 256> codes{};
  for (int b = 0; b < 256; ++b) {
    codes[b] = static_cast<uint8_t>(ExpanderCode(StateAfter(0, static_cast<uint8_t>(b))));
    for (uint8_t state = 1; state < 3; ++state)
      if ((uint64_t{codes[b]} >> (ExpanderCode(state) & 63)) != ExpanderCode(StateAfter(state, static_cast<uint8_t>(b))))
        throw "a marker's state does not last one byte";
  }
  return codes;
}

}  // namespace decode_rows

template <ConversionType TYPE>
constexpr std::array<uint64_t, ROW_COUNT> DecodeRows = decode_rows::MakeRows<TYPE>();
constexpr std::array<uint8_t, 256> StateAfterByte = decode_rows::MakeStateAfterByte();

// How many body bytes DecodeRun may take into a buffer with `room` bytes left.
template <ConversionType TYPE>
constexpr std::size_t BytesWithRoom(std::size_t room) {
  return room < STORE_REACH<TYPE> ? 0 : (room - STORE_REACH<TYPE>) / MAX_WRITTEN_PER_BYTE<TYPE> + 1;
}

// The codes above, carried from run to run.
struct DecodeCodes {
  uint64_t expander;
  uint64_t held;
};

// One body byte: its row, by the expander's state, and the store of its text at `out`; returns the number of
// bytes written. The spacing types find the restorer's field by the held byte; under type 2 a held space is
// stored first and the text one byte behind it when the field says the space is written.
template <ConversionType TYPE>
inline std::size_t DecodeByte(const uint64_t* rows, uint8_t b, uint8_t* out, DecodeCodes& codes) {
  const uint64_t row = rows[b + 8 * codes.expander];
  codes.expander = uint64_t{StateAfterByte[b]} >> (codes.expander & 63);
  const uint32_t text = static_cast<uint32_t>(row);
  if (TYPE == NoSpacing) {
    StoreWord(out, text);
    return row >> TYPE_1_LENGTH_SHIFT;
  }
  const uint64_t field = row >> (codes.held & 63);
  codes.held = field;
  if (TYPE == LineAndPunctuationSpacing) {
    *out = SPACE;
    out += (field >> PREFIX_BIT) & 1;
  }
  StoreWord(out, text);
  return (field >> LENGTH_SHIFT) & 7;
}

// Decodes `count` body bytes from `in` into `out`, which has room for BytesWithRoom of them, and returns the
// end of what it wrote.
template <ConversionType TYPE>
inline uint8_t* DecodeRun(const uint8_t* in, std::size_t count, uint8_t* out, DecodeCodes& carried) {
  const uint64_t* rows = DecodeRows<TYPE>.data();
  DecodeCodes codes = carried;
  const uint8_t* const end = in + count;
  for (; end - in >= 4; in += 4) {
    out += DecodeByte<TYPE>(rows, in[0], out, codes);
    out += DecodeByte<TYPE>(rows, in[1], out, codes);
    out += DecodeByte<TYPE>(rows, in[2], out, codes);
    out += DecodeByte<TYPE>(rows, in[3], out, codes);
  }
  for (; in != end; ++in) out += DecodeByte<TYPE>(rows, *in, out, codes);
  carried = {codes.expander, codes.held & 63};
  return out;
}

// What a run decoded: body bytes taken and text bytes written.
struct DecodedRun {
  std::size_t taken;
  std::size_t written;
};

// Decodes as many of in[0..count) as `room` bytes at `out` surely hold, possibly none (the caller then takes the
// next byte another way): the one table step of every decoder.
template <ConversionType TYPE>
inline DecodedRun DecodeRunInto(const uint8_t* in, std::size_t count, uint8_t* out, std::size_t room,
                                DecodeCodes& codes) {
  const std::size_t taken = std::min(count, BytesWithRoom<TYPE>(room));
  if (taken == 0) return {0, 0};
  return {taken, static_cast<std::size_t>(DecodeRun<TYPE>(in, taken, out, codes) - out)};
}

// The same for a push chain: the expander's and the restorer's state in and out of the run, the text straight
// into the writer (a BlockWriter or a WriteCursor). Returns the bytes taken.
template <ConversionType TYPE, class Writer, class Expander, class Restorer>
inline std::size_t DecodeRunInto(const uint8_t* in, std::size_t count, Writer& out, Expander& expander,
                                 Restorer& restorer) {
  const std::size_t taken = std::min(count, BytesWithRoom<TYPE>(out.Room()));
  if (taken == 0) return 0;
  DecodeCodes codes{ExpanderCode(expander.CurrentState()), HeldCode(restorer.Held())};
  uint8_t* const start = out.Next();
  uint8_t* const end = DecodeRun<TYPE>(in, taken, start, codes);
  expander.SetState(ExpanderStateOf(codes.expander));
  restorer.SetHeld(HeldByteOf(codes.held));
  out.Advance(static_cast<std::size_t>(end - start));
  return taken;
}

}  // namespace novrek
