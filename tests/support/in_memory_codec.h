// Whole bodies through a compressor pipeline or the decompressor in memory, for tests and fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "block_io.h"
#include "memory_stream.h"
#include "pipeline.h"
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

}  // namespace novrek::testing
