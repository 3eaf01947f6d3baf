// novrek's pipeline: matcher <- case layer <- spacing layer <- block reader, each layer testing the type.
#include "case_layer.h"
#include "dictionary_matcher.h"
#include "parallel_transform.h"
#include "pipeline.h"
#include "run_pump.h"
#include "spacing_layer.h"

namespace novrek {
namespace {

using layers::CaseLayer;
using layers::DictionaryMatcher;
using layers::SpacingLayer;

// Flattened, so that the layers' Next calls are inlined into this one loop and their state stays in registers.
// The type picks the runs' conversion; the layers themselves still test it as bytes flow.
template <ConversionType TYPE>
[[gnu::flatten]] void PumpLayers(BlockReader& reader, BlockWriter& writer) {
  SpacingLayer spacing(reader, TYPE);
  CaseLayer capitals(reader, spacing, TYPE);
  DictionaryMatcher matcher(capitals);
  runs::PumpWithRuns<TYPE, CapitalRule::BeforeAToZ, PullRule::FillWindow>(matcher, reader, writer, [&] { return matcher.PutNext(writer); });
}

// The three layers on one reader, for the chunked engine.
template <ConversionType TYPE>
class LayeredChain {
 public:
  explicit LayeredChain(BlockReader& reader) : spacing_(reader, TYPE), capitals_(reader, spacing_, TYPE), matcher_(capitals_) {}
  bool Next(uint8_t& byte) { return matcher_.Next(byte); }
  bool Quiet() const { return matcher_.Quiet(); }
  runs::ChainState State() const { return matcher_.State(); }
  void Resume(const runs::ChainState& state) { matcher_.Resume(state); }

 private:
  SpacingLayer spacing_;
  CaseLayer capitals_;
  DictionaryMatcher matcher_;
};

template <ConversionType TYPE>
using LayeredConverter = ChainConverter<TYPE, CapitalRule::BeforeAToZ, PullRule::FillWindow, LayeredChain<TYPE>>;

}  // namespace

engine::BodyResult TransformLayeredOnThreads(const PositionalSource& input, ByteSink& output, ConversionType type,
                                             ProgressDisplay* display, int64_t progress_base) {
  engine::BodyResult result;
  WithType(type, [&](auto type_constant) {
    result = TransformOnThreads<LayeredConverter<type_constant()>>(input, output, type, display, progress_base);
  });
  return result;
}

void TransformBodyLayered(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  WithType(type, [&](auto type_constant) { PumpLayers<type_constant()>(reader, writer); });
}

}  // namespace novrek
