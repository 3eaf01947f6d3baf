// novrekf's pipeline binding: one instantiation per variant, chosen once per file.
#include "fast_pipeline.h"

#include "parallel_transform.h"
#include "pipeline.h"
#include "run_pump.h"

namespace novrek {
namespace {

// Flattened: every stage's Next is inlined into this one loop, or the pipeline's state could not live in
// registers.
template <ConversionType TYPE>
[[gnu::flatten]] void PumpBody(BlockReader& reader, BlockWriter& writer) {
  fast::DictionaryMatcher<fast::SourceFor<TYPE>> matcher(reader);
  runs::PumpWithRuns<TYPE, CapitalRule::BeforeAToY, PullRule::WhileMatchPossible>(
      matcher, reader, writer, [&] { return matcher.PutNext(writer); });
}

// The bound chain on one reader, for the chunked engine.
template <ConversionType TYPE>
class FastChain {
 public:
  explicit FastChain(BlockReader& reader) : matcher_(reader) {}
  bool Next(uint8_t& byte) {
    const fast::Pulled r = matcher_.Next();
    byte = r.byte;
    return !r.end;
  }
  bool Quiet() const { return matcher_.Quiet(); }
  runs::ChainState State() const { return matcher_.State(); }
  void Resume(const runs::ChainState& state) { matcher_.Resume(state); }

 private:
  fast::DictionaryMatcher<fast::SourceFor<TYPE>> matcher_;
};

template <ConversionType TYPE>
using FastConverter = ChainConverter<TYPE, CapitalRule::BeforeAToY, PullRule::WhileMatchPossible, FastChain<TYPE>>;

}  // namespace

engine::BodyResult TransformFastOnThreads(const PositionalSource& input, ByteSink& output, ConversionType type,
                                          ProgressDisplay* display, int64_t progress_base) {
  engine::BodyResult result;
  WithType(type, [&](auto type_constant) {
    result = TransformOnThreads<FastConverter<type_constant()>>(input, output, type, display, progress_base);
  });
  return result;
}

// Binds the chain to the file's type once. A fresh pipeline per file is the per-file reset.
void TransformBodyFast(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  WithType(type, [&](auto type_constant) { PumpBody<type_constant()>(reader, writer); });
}

}  // namespace novrek
