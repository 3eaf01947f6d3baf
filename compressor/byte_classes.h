// What the compressor's chains and runs ask of an input byte, and the two rules that tell novrek and novrekf
// apart. One table answers every question about a byte with one load.
#pragma once

#include <array>
#include <cstdint>

#include "ngram_dictionary.h"
#include "text_format.h"

namespace novrek {

constexpr uint8_t BYTE_LINE_FEED = 1;    // a line feed: a line-start space may follow (types 2 and 3)
constexpr uint8_t BYTE_PUNCTUATION = 2;  // ! , . : ; ? get a space in front of them (type 2)
constexpr uint8_t BYTE_ESCAPED = 4;      // a byte a reader would take for a code: written after an escape
constexpr uint8_t BYTE_CAPITAL = 8;      // 'A'..'Z': marked when a lower-case letter follows

constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    const uint8_t c = static_cast<uint8_t>(b);
    classes[b] = static_cast<uint8_t>((c == LINE_FEED ? BYTE_LINE_FEED : 0) | (IsPunctuation(c) ? BYTE_PUNCTUATION : 0) |
                                      (IsEscapedByte(c) ? BYTE_ESCAPED : 0) | (IsCapital(c) ? BYTE_CAPITAL : 0));
  }
  return classes;
}
constexpr std::array<uint8_t, 256> ByteClasses = MakeByteClasses();

// The table with only the classes of `mask` left: a loop that asks those alone tests one load, with no mask.
constexpr std::array<uint8_t, 256> MaskedClasses(uint8_t mask) {
  std::array<uint8_t, 256> masked{};
  for (int b = 0; b < 256; ++b) masked[b] = ByteClasses[b] & mask;
  return masked;
}

// The classes after which a type inserts a space.
constexpr uint8_t SpacedClasses(ConversionType type) {
  return type == NoSpacing ? 0 : type == LineSpacing ? BYTE_LINE_FEED : BYTE_LINE_FEED | BYTE_PUNCTUATION;
}

// Every group's letters lie in 'a'..'y' (IsGroupLetter), so neither 'z' nor any other byte can begin or
// continue a match.
constexpr bool GroupsUseOnlyGroupLetters() {
  for (int i = FIRST_QUAD; i <= LAST_PAIR; ++i)
    for (int k = 0; k < EntryLength(i); ++k)
      if (!IsGroupLetter(NgramDictionary[i][k])) return false;
  return true;
}
static_assert(GroupsUseOnlyGroupLetters(), "a group letter outside 'a'..'y' would be missed by the matchers");

// Which letters count as lower-case after a capital: novrek marks a capital before 'a'..'z', novrekf before
// the group letters 'a'..'y' only.
enum class CapitalRule : uint8_t { BeforeAToZ, BeforeAToY };

template <CapitalRule RULE>
constexpr bool IsLowerAfterCapital(uint8_t b) {
  return RULE == CapitalRule::BeforeAToY ? IsGroupLetter(b) : b >= 'a' && b <= 'z';
}

// How far the matcher pulls ahead of its decision: novrek's always fills its window to four characters,
// novrekf's pulls a character only while a match is still possible.
enum class PullRule : uint8_t { FillWindow, WhileMatchPossible };

}  // namespace novrek
