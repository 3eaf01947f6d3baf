// novrek's chain for streaming conversions: the layers of the per-file loop, kept with their pump between calls.
#include "bound_chain_pump.h"
#include "case_layer.h"
#include "dictionary_matcher.h"
#include "spacing_layer.h"

namespace novrek {
namespace {

template <ConversionType TYPE>
class LayeredStages {
 public:
  explicit LayeredStages(BlockReader& reader)
      : spacing_(reader, TYPE), capitals_(reader, spacing_, TYPE), matcher_(capitals_) {}
  layers::DictionaryMatcher& Matcher() { return matcher_; }

 private:
  layers::SpacingLayer spacing_;
  layers::CaseLayer capitals_;
  layers::DictionaryMatcher matcher_;
};

}  // namespace

std::unique_ptr<ChainPump> NewLayeredChainPump(BlockReader& reader, ConversionType type) {
  return NewBoundChainPump<LayeredStages, CapitalRule::BeforeAToZ, PullRule::FillWindow>(reader, type);
}

}  // namespace novrek
