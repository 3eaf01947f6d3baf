// novrekf's chain for streaming conversions: the chain of the per-file loop, kept with its pump between calls.
#include <memory>

#include "fast_pipeline.h"
#include "run_pump.h"
#include "streaming_transform.h"

namespace novrek {
namespace {

template <ConversionType TYPE>
class FastChainPump final : public ChainPump {
 public:
  explicit FastChainPump(BlockReader& reader) : reader_(reader), matcher_(reader) {}

  // Flattened for the same reason as the per-file loop: the chain's state then lives in registers.
  [[gnu::flatten]] bool Pump(BlockWriter& writer, const OutputStage& stage, bool to_end) override {
    return pump_.Pump(
        matcher_, reader_, writer,
        [&] { return matcher_.PutNext(writer); },
        [&] { return MustStopPumping(reader_, stage, to_end); });
  }

 private:
  BlockReader& reader_;
  fast::DictionaryMatcher<fast::SourceFor<TYPE>> matcher_;
  runs::RunPump<TYPE, CapitalRule::BeforeAToY, PullRule::WhileMatchPossible> pump_;
};

}  // namespace

std::unique_ptr<ChainPump> NewFastChainPump(BlockReader& reader, ConversionType type) {
  std::unique_ptr<ChainPump> chain;
  WithType(type, [&](auto type_constant) { chain = std::make_unique<FastChainPump<type_constant()>>(reader); });
  return chain;
}

}  // namespace novrek
