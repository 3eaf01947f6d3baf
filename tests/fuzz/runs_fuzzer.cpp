// Any byte string through both compressors with every type, with runs and with the chains alone: the same body,
// the same block reads and writes in the same order, and the same progress displays; and with large buffers
// into an output that runs out of room, the same bytes kept and displays shown; the runs with each first pass
// that the build and processor offer. An input whose first byte is odd is repeated to more than two blocks, so
// that runs also meet the edges of blocks at every offset.
#include <cstddef>
#include <cstdint>
#include <string>

#include "block_io.h"
#include "chains_alone.h"
#include "fuzz_codec.h"
#include "compressor_chain.h"

namespace novrek::fuzz {
namespace {

std::string TextOf(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size == 0 || (data[0] & 1) == 0) return text;
  const std::size_t target = 2 * BLOCK_SIZE + size % 4096;
  while (text.size() < target) text.append(reinterpret_cast<const char*>(data), size);
  text.resize(target);
  return text;
}

bool Same(const testing::Conversion& a, const testing::Conversion& b) {
  return a.body == b.body && a.events == b.events && a.console == b.console;
}

bool SameShown(const testing::Conversion& a, const testing::Conversion& b) {
  return a.body == b.body && a.console == b.console;
}

}  // namespace
}  // namespace novrek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace novrek;
  using namespace novrek::fuzz;
  const std::string text = TextOf(data, size);
  for (ConversionType type : ALL_TYPES) {
    // The pipelines with runs and the chains alone have the same signature.
    auto with = [type](BodyTransform transform) {
      return [type, transform](BlockReader& r, BlockWriter& w) { transform(r, w, type); };
    };
    const testing::Conversion fast_alone = testing::Convert(text, with(testing::FastChainAlone));
    const testing::Conversion layers_alone = testing::Convert(text, with(testing::LayersAlone));
    // With large reads and writes into an output that runs out of room somewhere: the same bytes kept and the
    // same displays as the chain alone with a call per block, so the write fails at the same block.
    const std::size_t room =
        size % 3 == 0 ? SIZE_MAX : (size * 7919 + text.size() / 3) % (text.size() + 2 * BLOCK_SIZE);
    const testing::Conversion fast_alone_in_room =
        testing::ConvertWithRoom(text, BLOCK_SIZE, room, with(testing::FastChainAlone));
    const testing::Conversion layers_alone_in_room =
        testing::ConvertWithRoom(text, BLOCK_SIZE, room, with(testing::LayersAlone));
    // Every first pass of the runs that this build and processor offer.
    for (runs::FirstPass pass : testing::EVERY_FIRST_PASS) {
      const testing::ForcedFirstPass forced(pass);
      if (!forced.offered) continue;
      if (!Same(testing::Convert(text, with(FAST_CHAIN.body)), fast_alone))
        Broken("novrekf with runs converts as its chain alone", type);
      if (!Same(testing::Convert(text, with(LAYERED_CHAIN.body)), layers_alone))
        Broken("novrek with runs converts as its layers alone", type);
      if (!SameShown(testing::ConvertWithRoom(text, LARGE_BUFFER_SIZE, room, with(FAST_CHAIN.body)),
                     fast_alone_in_room))
        Broken("novrekf with large buffers shows and keeps what its chain alone does", type);
      if (!SameShown(testing::ConvertWithRoom(text, LARGE_BUFFER_SIZE, room, with(LAYERED_CHAIN.body)),
                     layers_alone_in_room))
        Broken("novrek with large buffers shows and keeps what its layers alone do", type);
    }
  }
  return 0;
}
