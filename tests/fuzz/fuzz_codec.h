// In-memory compression and restoration for the fuzz targets, and a stop that names the broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "block_io.h"
#include "memory_stream.h"
#include "pipeline.h"
#include "spacing_restorer.h"
#include "text_format.h"

namespace novrek::fuzz {

using Bytes = std::vector<uint8_t>;

constexpr ConversionType ALL_TYPES[] = {NoSpacing, LineAndPunctuationSpacing, LineSpacing};

// The body that `transform` writes for `text`, without a header.
inline Bytes Compress(BodyTransform transform, const uint8_t* text, std::size_t size, ConversionType type) {
  static BlockReader reader;
  static BlockWriter writer;
  MemorySource source(text, size);
  Bytes body;
  MemorySink sink(body);
  reader.Reset(&source, nullptr, static_cast<int64_t>(size));
  writer.Reset(&sink);
  transform(reader, writer, type);
  writer.Flush();
  return body;
}

inline Bytes Restore(const uint8_t* body, std::size_t size, ConversionType type) {
  static BlockReader reader;
  static BlockWriter writer;
  MemorySource source(body, size);
  Bytes text;
  MemorySink sink(text);
  reader.Reset(&source, nullptr, static_cast<int64_t>(size));
  writer.Reset(&sink);
  RestoreBody(reader, writer, type);
  writer.Flush();
  return text;
}

// Aborts, so that libFuzzer keeps the input and the replay run fails.
[[noreturn]] inline void Broken(const char* property, ConversionType type) {
  std::fprintf(stderr, "broken: %s (type %d)\n", property, int(type));
  std::abort();
}

}  // namespace novrek::fuzz
