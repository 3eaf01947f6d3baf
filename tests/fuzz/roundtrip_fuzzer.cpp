// Any byte string through both compressors with every type and back: the text returns, and the two bodies
// differ only where a capital is directly followed by 'z'.
#include <cstddef>
#include <cstdint>

#include "fuzz_codec.h"

namespace novrek::fuzz {
namespace {

bool IsCapital(uint8_t b) { return b >= 'A' && b <= 'Z'; }

// novrek marks a capital before 'z' (12, the lowered capital) where novrekf leaves the capital a literal. A
// capital in a body is always a literal, since neither marker is ever followed by one.
Bytes MarkCapitalsBeforeZ(const Bytes& fast_body, std::size_t& marked) {
  Bytes body;
  marked = 0;
  body.reserve(fast_body.size() + fast_body.size() / 8);
  for (std::size_t i = 0; i < fast_body.size(); ++i) {
    const uint8_t b = fast_body[i];
    if (IsCapital(b) && i + 1 < fast_body.size() && fast_body[i + 1] == 'z') {
      body.push_back(CAPITAL_CODE);
      body.push_back(static_cast<uint8_t>(b + 32));
      ++marked;
    } else {
      body.push_back(b);
    }
  }
  return body;
}

std::size_t CapitalsBeforeZ(const uint8_t* text, std::size_t size) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) count += IsCapital(text[i]) && text[i + 1] == 'z';
  return count;
}

bool Equals(const Bytes& bytes, const uint8_t* data, std::size_t size) {
  if (bytes.size() != size) return false;
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i] != data[i]) return false;
  return true;
}

}  // namespace
}  // namespace novrek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace novrek;
  using namespace novrek::fuzz;
  const std::size_t pairs = CapitalsBeforeZ(data, size);
  for (ConversionType type : ALL_TYPES) {
    const Bytes layered = CompressInMemory(TransformBodyLayered, data, size, type);
    const Bytes fast = CompressInMemory(TransformBodyFast, data, size, type);
    if (!Equals(RestoreInMemory(layered.data(), layered.size(), type), data, size)) Broken("novrek's body restores", type);
    if (!Equals(RestoreInMemory(fast.data(), fast.size(), type), data, size)) Broken("novrekf's body restores", type);
    std::size_t marked = 0;
    if (MarkCapitalsBeforeZ(fast, marked) != layered) Broken("the bodies differ only at capitals before 'z'", type);
    if (marked != pairs) Broken("novrekf leaves every capital before 'z' unmarked", type);
  }
  return 0;
}
