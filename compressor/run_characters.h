// A run's first pass: input bytes into the characters the matcher sees (line-start and punctuation spaces,
// escapes, capital marks), with how much input the chain has taken after each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "byte_classes.h"
#include "text_format.h"

namespace novrek::runs {

// Characters: spacing, escapes and capital marks.

// Input bytes that the first pass cannot copy straight through, per conversion type: escapes, capitals and
// the bytes that bring a space. A byte after a line feed also takes the slow path, which the pass tests on its
// own.
template <ConversionType TYPE>
constexpr std::array<uint8_t, 256> SlowBytes = MaskedClasses(BYTE_ESCAPED | BYTE_CAPITAL | SpacedClasses(TYPE));

// After each character, how many input bytes the chain has taken once it has yielded that character, or
// NO_RESUME where it would still hold something of its own (a pending byte, a capital's follower, an escaped
// byte): the chain can take over only after characters with a count.
constexpr uint16_t NO_RESUME = 0xFFFF;

// Most bytes of a text are copied as they are; the compiler keeps that path straight.
inline bool Likely(bool condition) {
#if defined(__GNUC__)
  return __builtin_expect(condition, 1);
#else
  return condition;
#endif
}

// Turns in[0..count) into characters, with in[count] readable as the follower of a last capital. Returns the
// number of characters written to `characters`, with their resume counts in `resume` if RESUME_COUNTS.
template <ConversionType TYPE, CapitalRule RULE, bool RESUME_COUNTS>
std::size_t MakeCharacters(const uint8_t* in, std::size_t count, bool& after_line_feed, uint8_t* characters,
                           uint16_t* resume) {
  std::size_t n = 0;
  auto put = [&](uint8_t c, uint16_t taken) {
    characters[n] = c;
    if (RESUME_COUNTS) resume[n] = taken;
    ++n;
  };
  bool line_start = after_line_feed;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t b = in[i];
    const uint8_t kind = SlowBytes<TYPE>[b];
    const uint16_t taken = static_cast<uint16_t>(i + 1);
    if (Likely((kind | static_cast<uint8_t>(line_start)) == 0)) {
      put(b, taken);
      continue;
    }
    if (TYPE != NoSpacing) {
      if (line_start) {
        line_start = b == LINE_FEED;
        if (IsLineStart(b)) put(SPACE, NO_RESUME);
      } else if (b == LINE_FEED) {
        line_start = true;
      } else if (TYPE == LineAndPunctuationSpacing && IsPunctuation(b)) {
        put(SPACE, NO_RESUME);
      }
    }
    if (kind & BYTE_ESCAPED) {
      put(ESCAPE_CODE, NO_RESUME);
      put(b, taken);
    } else if (kind & BYTE_CAPITAL) {
      // A marked capital's follower is a plain letter, and comes next as its own input byte.
      if (IsLowerAfterCapital<RULE>(in[i + 1])) {
        put(CAPITAL_CODE, NO_RESUME);
        put(static_cast<uint8_t>(b + 32), NO_RESUME);
      } else {
        put(b, NO_RESUME);
      }
    } else {
      put(b, taken);
    }
  }
  after_line_feed = line_start;
  return n;
}

}  // namespace novrek::runs
