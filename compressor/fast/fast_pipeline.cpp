// novrekf's pipeline binding: one instantiation per variant, chosen once per file.
#include "fast_pipeline.h"

#include "pipeline.h"
#include "run_pump.h"

namespace novrek {
namespace {

// Flattened: every stage's Next is inlined into this one loop, or the pipeline's state could not live in
// registers.
template <class Source, ConversionType TYPE>
[[gnu::flatten]] void PumpBody(BlockReader& reader, BlockWriter& writer) {
  fast::DictionaryMatcher<Source> matcher(reader);
  runs::PumpWithRuns<TYPE, runs::CapitalRule::BeforeAToY, runs::PullRule::WhileMatchPossible>(
      matcher, reader, writer, [&] {
        const fast::Pulled r = matcher.Next();
        if (!r.end) writer.PutByte(r.byte);
        return !r.end;
      });
}

}  // namespace

// Binds the case layer's source to the file's type: the reader for type 1, the spacing layer with or without
// punctuation spaces for types 2 and 3. A fresh pipeline per file is the per-file reset.
void TransformBodyFast(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  switch (type) {
    case NoSpacing: PumpBody<fast::ReaderSource, NoSpacing>(reader, writer); break;
    case LineAndPunctuationSpacing: PumpBody<fast::SpacingLayer<true>, LineAndPunctuationSpacing>(reader, writer); break;
    case LineSpacing: PumpBody<fast::SpacingLayer<false>, LineSpacing>(reader, writer); break;
  }
}

}  // namespace novrek
