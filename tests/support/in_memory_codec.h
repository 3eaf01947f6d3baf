// Whole bodies through a compressor pipeline or the decompressor in memory, and the one way the two
// compressors differ, for tests and fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "block_io.h"
#include "memory_stream.h"
#include "compressor_chain.h"
#include "restore_body.h"
#include "spacing_restorer.h"

namespace novrek::testing {

// The body that `transform` writes for `size` bytes of text, without a header.
inline std::vector<uint8_t> CompressInMemory(BodyTransform transform, const uint8_t* text, std::size_t size,
                                             ConversionType type) {
  MemorySource source(text, size);
  std::vector<uint8_t> body;
  MemorySink sink(body);
  BlockReader reader;
  BlockWriter writer;
  reader.Reset(&source, nullptr, static_cast<int64_t>(size));
  writer.Reset(&sink);
  transform(reader, writer, type);
  writer.Flush();
  return body;
}

// The text that a body of `size` bytes restores to under `type`.
inline std::vector<uint8_t> RestoreInMemory(const uint8_t* body, std::size_t size, ConversionType type) {
  MemorySource source(body, size);
  std::vector<uint8_t> text;
  MemorySink sink(text);
  BlockReader reader;
  BlockWriter writer;
  reader.Reset(&source, nullptr, static_cast<int64_t>(size));
  writer.Reset(&sink);
  RestoreBody(reader, writer, type);
  writer.Flush();
  return text;
}

inline bool IsAsciiCapital(uint8_t b) { return b >= 'A' && b <= 'Z'; }

// How often a capital is directly followed by 'z' in `size` bytes of text.
inline std::size_t CapitalsBeforeZ(const uint8_t* text, std::size_t size) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) count += IsAsciiCapital(text[i]) && text[i + 1] == 'z';
  return count;
}

// novrek's body derived from novrekf's: novrek counts 'z' as lower-case after a capital and writes 12 and the
// lowered capital where novrekf leaves the capital as it is. A capital in a body is always a literal, since
// neither marker is ever followed by one, so the rewrite needs no parsing. `marked` counts the rewrites.
inline std::vector<uint8_t> MarkCapitalsBeforeZ(const std::vector<uint8_t>& fast_body, std::size_t& marked) {
  std::vector<uint8_t> body;
  marked = 0;
  body.reserve(fast_body.size() + fast_body.size() / 8);
  for (std::size_t i = 0; i < fast_body.size(); ++i) {
    const uint8_t b = fast_body[i];
    if (IsAsciiCapital(b) && i + 1 < fast_body.size() && fast_body[i + 1] == 'z') {
      body.push_back(CAPITAL_CODE);
      body.push_back(static_cast<uint8_t>(b + 32));
      ++marked;
    } else {
      body.push_back(b);
    }
  }
  return body;
}

}  // namespace novrek::testing
