// novrekf's pipeline binding: one instantiation per variant, chosen once per file.
#include "fast_pipeline.h"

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

}  // namespace

// Binds the chain to the file's type once. A fresh pipeline per file is the per-file reset.
void TransformBodyFast(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  WithType(type, [&](auto type_constant) { PumpBody<type_constant()>(reader, writer); });
}

}  // namespace novrek
