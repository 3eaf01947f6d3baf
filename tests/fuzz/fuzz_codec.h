// In-memory compression and restoration for the fuzz targets, and a stop that names the broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "in_memory_codec.h"
#include "text_format.h"

namespace novrek::fuzz {

using Bytes = std::vector<uint8_t>;

constexpr ConversionType ALL_TYPES[] = {NoSpacing, LineAndPunctuationSpacing, LineSpacing};

using testing::CapitalsBeforeZ;
using testing::CompressInMemory;
using testing::MarkCapitalsBeforeZ;
using testing::RestoreInMemory;

// Aborts, so that libFuzzer keeps the input and the replay run fails.
[[noreturn]] inline void Broken(const char* property, ConversionType type) {
  std::fprintf(stderr, "broken: %s (type %d)\n", property, int(type));
  std::abort();
}

}  // namespace novrek::fuzz
