// novrekf's chain for streaming conversions: the chain of the per-file loop, kept with its pump between calls.
#include "bound_chain_pump.h"
#include "fast_pipeline.h"

namespace novrek {
namespace {

template <ConversionType TYPE>
class FastStages {
 public:
  explicit FastStages(BlockReader& reader) : matcher_(reader) {}
  fast::DictionaryMatcher<fast::SourceFor<TYPE>>& Matcher() { return matcher_; }

 private:
  fast::DictionaryMatcher<fast::SourceFor<TYPE>> matcher_;
};

}  // namespace

std::unique_ptr<ChainPump> NewFastChainPump(BlockReader& reader, ConversionType type) {
  return NewBoundChainPump<FastStages, CapitalRule::BeforeAToY, PullRule::WhileMatchPossible>(reader, type);
}

}  // namespace novrek
