// A compressor chain kept with its run pump between the calls of a streaming conversion: the one way either
// program's chain is pumped in pieces.
#pragma once

#include <memory>

#include "run_pump.h"
#include "streaming_transform.h"

namespace novrek {

// `Stages<TYPE>` builds a chain's stages on the reader and offers its top one as Matcher(), with PutNext and
// the run hand-over (Quiet, State, Resume).
template <template <ConversionType> class Stages, ConversionType TYPE, CapitalRule RULE, PullRule PULL>
class BoundChainPump final : public ChainPump {
 public:
  explicit BoundChainPump(BlockReader& reader) : reader_(reader), stages_(reader) {}

  // Flattened for the same reason as the per-file loops: the chain's state then lives in registers.
  [[gnu::flatten]] bool Pump(BlockWriter& writer, const OutputStage& stage, bool to_end) override {
    auto& matcher = stages_.Matcher();
    return pump_.Pump(
        matcher, reader_, writer, [&] { return matcher.PutNext(writer); },
        [&] { return MustStopPumping(reader_, stage, to_end); });
  }

 private:
  BlockReader& reader_;
  Stages<TYPE> stages_;
  runs::RunPump<TYPE, RULE, PULL> pump_;
};

template <template <ConversionType> class Stages, CapitalRule RULE, PullRule PULL>
std::unique_ptr<ChainPump> NewBoundChainPump(BlockReader& reader, ConversionType type) {
  std::unique_ptr<ChainPump> chain;
  WithType(type, [&](auto type_constant) {
    chain = std::make_unique<BoundChainPump<Stages, type_constant(), RULE, PULL>>(reader);
  });
  return chain;
}

}  // namespace novrek
