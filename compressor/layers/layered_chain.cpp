// novrek's chain, bound to the conversion core.
#include "layered_chain.h"

#include "program_binding.h"

namespace novrek {

const CompressorChain LAYERED_CHAIN = BindChain<Layered>();

}  // namespace novrek
