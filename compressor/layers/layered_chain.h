// novrek: matcher <- case layer <- spacing layer <- block reader, each layer testing the type as bytes flow.
#pragma once

#include <cstdint>

#include "block_io.h"
#include "byte_classes.h"
#include "case_layer.h"
#include "dictionary_matcher.h"
#include "run_conversion.h"
#include "spacing_layer.h"
#include "text_format.h"

namespace novrek {
namespace layers {

// The three layers on one reader, each holding the one below. The type instantiates the runs' conversion; the
// layers themselves test it as bytes flow.
template <ConversionType TYPE>
class LayeredChain {
 public:
  explicit LayeredChain(BlockReader& reader) : matcher_(reader, TYPE) {}

  bool PutNext(BlockWriter& writer) { return matcher_.PutNext(writer); }
  bool Quiet() const { return matcher_.Quiet(); }
  runs::ChainState State() const { return matcher_.State(); }
  void Resume(const runs::ChainState& state) { matcher_.Resume(state); }

 private:
  DictionaryMatcher matcher_;
};

}  // namespace layers

// What novrek is: the layers, a capital marked before 'a'..'z', a window always filled to four.
struct Layered {
  template <ConversionType TYPE>
  using Chain = layers::LayeredChain<TYPE>;
  static constexpr CapitalRule CAPITAL = CapitalRule::BeforeAToZ;
  static constexpr PullRule PULL = PullRule::FillWindow;
};

}  // namespace novrek
