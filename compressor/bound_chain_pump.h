// A program's chain kept with its run pump between the calls of a streaming conversion: the one way either
// program's chain is pumped in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run_pump.h"
#include "streaming_transform.h"

namespace novrek {

template <class Program, ConversionType TYPE>
class BoundChainPump final : public ChainPump {
 public:
  explicit BoundChainPump(BlockReader& reader) : reader_(reader), chain_(reader) {}

  // Flattened for the same reason as the per-file loops: the chain's state then lives in registers.
  [[gnu::flatten]] bool Pump(BlockWriter& writer, const OutputStage& stage, bool to_end) override {
    return pump_.Pump(chain_, reader_, writer,
                      [&] { return MustStopPumping(reader_, stage, to_end) ? std::size_t{0} : SIZE_MAX; });
  }

 private:
  BlockReader& reader_;
  typename Program::template Chain<TYPE> chain_;
  runs::RunPump<TYPE, Program::CAPITAL, Program::PULL> pump_;
};

}  // namespace novrek
