// novrek's chain for streaming conversions: the layers of the per-file loop, kept with their pump between calls.
#include <memory>

#include "case_layer.h"
#include "dictionary_matcher.h"
#include "run_pump.h"
#include "spacing_layer.h"
#include "streaming_transform.h"

namespace novrek {
namespace {

using layers::CaseLayer;
using layers::DictionaryMatcher;
using layers::SpacingLayer;

template <ConversionType TYPE>
class LayeredChainPump final : public ChainPump {
 public:
  explicit LayeredChainPump(BlockReader& reader)
      : reader_(reader), spacing_(reader, TYPE), capitals_(reader, spacing_, TYPE), matcher_(capitals_) {}

  // Flattened for the same reason as the per-file loop: the layers' state then lives in registers.
  [[gnu::flatten]] bool Pump(BlockWriter& writer, const OutputStage& stage, bool to_end) override {
    return pump_.Pump(
        matcher_, reader_, writer,
        [&] { return matcher_.PutNext(writer); },
        [&] { return MustStopPumping(reader_, stage, to_end); });
  }

 private:
  BlockReader& reader_;
  SpacingLayer spacing_;
  CaseLayer capitals_;
  DictionaryMatcher matcher_;
  runs::RunPump<TYPE, CapitalRule::BeforeAToZ, PullRule::FillWindow> pump_;
};

}  // namespace

std::unique_ptr<ChainPump> NewLayeredChainPump(BlockReader& reader, ConversionType type) {
  std::unique_ptr<ChainPump> chain;
  WithType(type, [&](auto type_constant) { chain = std::make_unique<LayeredChainPump<type_constant()>>(reader); });
  return chain;
}

}  // namespace novrek
