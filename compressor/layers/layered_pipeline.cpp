// novrek's pipeline: matcher <- case layer <- spacing layer <- block reader, each layer testing the type.
#include "case_layer.h"
#include "dictionary_matcher.h"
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

}  // namespace

void TransformBodyLayered(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  WithType(type, [&](auto type_constant) { PumpLayers<type_constant()>(reader, writer); });
}

}  // namespace novrek
