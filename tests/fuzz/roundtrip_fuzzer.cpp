// Any byte string through both compressors with every type and back: the text returns, each body passes the
// check of what a compressor writes, and the two bodies differ only where a capital is directly followed by 'z'.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "body_check.h"
#include "fuzz_codec.h"
#include "memory_stream.h"

namespace novrek::fuzz {
namespace {

bool Equals(const Bytes& bytes, const uint8_t* data, std::size_t size) {
  if (bytes.size() != size) return false;
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i] != data[i]) return false;
  return true;
}

bool WellFormed(const Bytes& body, ConversionType type) {
  static const auto buffers = std::make_unique<BlockBuffers>();
  MemorySource source(body.data(), body.size());
  return CheckBody(*buffers, source, type).verdict == CheckVerdict::WellFormed;
}

}  // namespace
}  // namespace novrek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace novrek;
  using namespace novrek::fuzz;
  const std::size_t pairs = CapitalsBeforeZ(data, size);
  for (ConversionType type : ALL_TYPES) {
    const Bytes layered = CompressInMemory(LAYERED_CHAIN.body, data, size, type);
    const Bytes fast = CompressInMemory(FAST_CHAIN.body, data, size, type);
    if (!Equals(RestoreInMemory(layered.data(), layered.size(), type), data, size)) Broken("novrek's body restores", type);
    if (!Equals(RestoreInMemory(fast.data(), fast.size(), type), data, size)) Broken("novrekf's body restores", type);
    if (!WellFormed(layered, type)) Broken("novrek's body is well formed", type);
    if (!WellFormed(fast, type)) Broken("novrekf's body is well formed", type);
    std::size_t marked = 0;
    if (MarkCapitalsBeforeZ(fast, marked) != layered) Broken("the bodies differ only at capitals before 'z'", type);
    if (marked != pairs) Broken("novrekf leaves every capital before 'z' unmarked", type);
  }
  return 0;
}
