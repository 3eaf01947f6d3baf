// Constants of the transformed-text format: header, markers, conversion types and the spacing byte sets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace novrek {

// Which spaces the compressor inserts; stored as the first header byte.
enum ConversionType : uint8_t {
  NoSpacing = 1,
  LineAndPunctuationSpacing = 2,
  LineSpacing = 3,
};

constexpr uint8_t ESCAPE_CODE = 11;   // the byte after it stands for itself
constexpr uint8_t CAPITAL_CODE = 12;  // the item after it begins with a capital
constexpr uint8_t CRLF_CODE = 31;     // carriage return followed by line feed

constexpr uint8_t HEADER_MAGIC_FIRST = 'N';
constexpr uint8_t HEADER_MAGIC_SECOND = 'V';
constexpr std::size_t HEADER_SIZE = 3;

constexpr uint8_t LINE_FEED = 10;
constexpr uint8_t CARRIAGE_RETURN = 13;
constexpr uint8_t SPACE = 32;

constexpr bool IsConversionType(uint8_t value) { return value >= NoSpacing && value <= LineSpacing; }

template <ConversionType TYPE>
using TypeConstant = std::integral_constant<ConversionType, TYPE>;

// Calls `convert` with the type as a compile-time constant (a TypeConstant), so that each type has a body of its
// own in which nothing tests the type: the one switch on the type of a whole conversion.
template <class Convert>
void WithType(ConversionType type, Convert&& convert) {
  switch (type) {
    case NoSpacing: convert(TypeConstant<NoSpacing>{}); break;
    case LineAndPunctuationSpacing: convert(TypeConstant<LineAndPunctuationSpacing>{}); break;
    case LineSpacing: convert(TypeConstant<LineSpacing>{}); break;
  }
}

// A header is the conversion type followed by the magic "NV".
constexpr std::array<uint8_t, HEADER_SIZE> HeaderBytes(ConversionType type) {
  return {type, HEADER_MAGIC_FIRST, HEADER_MAGIC_SECOND};
}

constexpr bool IsTransformedHeader(const uint8_t* header, std::size_t count) {
  return count == HEADER_SIZE && IsConversionType(header[0]) && header[1] == HEADER_MAGIC_FIRST &&
         header[2] == HEADER_MAGIC_SECOND;
}

// Bytes the compressor escapes: the dictionary codes 0..8, 14..31, 127..255 and the markers 11 and 12, that is
// every byte below 32 or above 126 but tab, line feed and carriage return.
constexpr bool IsEscapedByte(uint8_t b) { return b <= 8 || b == 11 || b == 12 || (b >= 14 && b <= 31) || b >= 127; }

// Bytes after a line feed that receive a line-start space: space, 48..175 and 224..239.
constexpr bool IsLineStart(uint8_t b) { return b == SPACE || (b >= 48 && b <= 175) || (b >= 224 && b <= 239); }

// 'A'..'Z': a capital, marked where a lower-case letter follows.
constexpr bool IsCapital(uint8_t b) { return b >= 'A' && b <= 'Z'; }

// The letters that groups are made of: 'a'..'y'. A capital before one of them, or before a group, is marked by
// both compressors.
constexpr bool IsGroupLetter(uint8_t b) { return b >= 'a' && b <= 'y'; }

// The marks that receive a punctuation space in front of them: ! , . : ; ?
constexpr bool IsPunctuation(uint8_t b) {
  return b == '!' || b == ',' || b == '.' || b == ':' || b == ';' || b == '?';
}

}  // namespace novrek
