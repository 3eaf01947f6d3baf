// novrekf's chain, bound to the conversion core.
#include "fast_pipeline.h"

#include "program_binding.h"

namespace novrek {

const CompressorChain FAST_CHAIN = BindChain<Fast>();

}  // namespace novrek
