// Any body with any conversion type through the restorer: no crash, no read out of bounds, and the text that
// a plain reading of the format gives.
#include <cstddef>
#include <cstdint>

#include <memory>

#include "body_check.h"
#include "fuzz_codec.h"
#include "memory_stream.h"
#include "ngram_dictionary.h"

namespace novrek::fuzz {
namespace {

// The spaced text, read item by item: literals, codes, an escape and the byte after it, a capital mark and
// the byte or group after it (lowered by 32); a marker at the very end stands for nothing.
Bytes SpacedText(const uint8_t* body, std::size_t size) {
  Bytes text;
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t b = body[i];
    if (EntryIndex(b) == NO_ENTRY && b == ESCAPE_CODE) {
      if (++i < size) text.push_back(body[i]);
      continue;
    }
    int shift = 0;
    uint8_t item = b;
    if (EntryIndex(b) == NO_ENTRY && b == CAPITAL_CODE) {
      if (++i == size) break;
      item = body[i];
      shift = 32;
    }
    const int index = EntryIndex(item);
    if (index == NO_ENTRY) {
      text.push_back(static_cast<uint8_t>(item - shift));
      continue;
    }
    for (int k = 0; k < EntryLength(index); ++k)
      text.push_back(static_cast<uint8_t>(NgramDictionary[index][k] - (k == 0 ? shift : 0)));
  }
  return text;
}

// Removal as a rule on the whole spaced text: a space after a line feed goes (types 2 and 3); under type 2 so
// does any other space that a punctuation mark follows.
Bytes WithoutInsertedSpaces(const Bytes& spaced, ConversionType type) {
  if (type == NoSpacing) return spaced;
  Bytes text;
  for (std::size_t i = 0; i < spaced.size(); ++i) {
    if (spaced[i] == SPACE) {
      if (i > 0 && spaced[i - 1] == LINE_FEED) continue;
      if (type == LineAndPunctuationSpacing && i + 1 < spaced.size() && IsPunctuation(spaced[i + 1])) continue;
    }
    text.push_back(spaced[i]);
  }
  return text;
}

// Whether the last item is a marker without its byte: the byte after a marker is never a marker itself.
bool EndsInMarker(const uint8_t* body, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (body[i] != ESCAPE_CODE && body[i] != CAPITAL_CODE) continue;
    if (i + 1 == size) return true;
    ++i;
  }
  return false;
}

}  // namespace
}  // namespace novrek::fuzz

// The first byte chooses the type (a header's 1, 2 and 3 keep their meaning); the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace novrek;
  using namespace novrek::fuzz;
  if (size == 0) return 0;
  const ConversionType type = static_cast<ConversionType>((data[0] + 2) % 3 + 1);
  const uint8_t* body = data + 1;
  const std::size_t body_size = size - 1;
  const Bytes restored = RestoreInMemory(body, body_size, type);
  if (restored != WithoutInsertedSpaces(SpacedText(body, body_size), type))
    Broken("the restorer writes the text that the format gives", type);
  // The check reads any body to its end or its first fault; one it passes never ends in a marker.
  static const auto buffers = std::make_unique<BlockBuffers>();
  MemorySource source(body, body_size);
  const CheckResult checked = CheckBody(*buffers, source, type);
  if (checked.verdict == CheckVerdict::WellFormed && EndsInMarker(body, body_size))
    Broken("a body that ends in a marker fails the check", type);
  if (checked.verdict == CheckVerdict::Damaged && checked.fault.offset >= HEADER_SIZE + body_size)
    Broken("a fault lies within the file", type);
  return 0;
}
