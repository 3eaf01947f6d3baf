// The decompressor's push chain, one instantiation per conversion type.
#include "code_expander.h"
#include "spacing_restorer.h"

namespace novrek {
namespace {

template <ConversionType TYPE>
void RestoreWith(BlockReader& reader, BlockWriter& writer) {
  SpacingRestorer<TYPE> restorer(writer);
  CodeExpander<SpacingRestorer<TYPE>> expander(restorer);
  uint8_t byte;
  while (reader.ReadByte(byte)) expander.Feed(byte);
  restorer.Finish();
}

}  // namespace

void RestoreBody(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  switch (type) {
    case NoSpacing: RestoreWith<NoSpacing>(reader, writer); break;
    case LineAndPunctuationSpacing: RestoreWith<LineAndPunctuationSpacing>(reader, writer); break;
    case LineSpacing: RestoreWith<LineSpacing>(reader, writer); break;
  }
}

}  // namespace novrek
