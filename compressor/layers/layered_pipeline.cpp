// novrek's pipeline: matcher <- case layer <- spacing layer <- block reader, each layer testing the type.
#include "case_layer.h"
#include "dictionary_matcher.h"
#include "pipeline.h"
#include "spacing_layer.h"

namespace novrek {

// Flattened, so that the layers' Next calls are inlined into this one loop and their state stays in registers.
[[gnu::flatten]] void TransformBodyLayered(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  SpacingLayer spacing(reader, type);
  CaseLayer capitals(reader, spacing, type);
  DictionaryMatcher matcher(capitals);
  uint8_t byte;
  while (matcher.Next(byte)) writer.PutByte(byte);
}

}  // namespace novrek
