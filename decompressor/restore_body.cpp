// The decompressor's push chain, one instantiation per conversion type.
#include "code_expander.h"
#include "spacing_restorer.h"

namespace novrek {
namespace {

// The reader and the writer through cursors, whose position and count stay in registers for the whole loop.
// Not inlined: with the three loops in one function the register allocator spills the cursors.
template <ConversionType TYPE>
[[gnu::noinline]] void RestoreWith(BlockReader& reader, BlockWriter& writer) {
  ReadCursor in(reader);
  WriteCursor out(writer);
  SpacingRestorer<TYPE, WriteCursor> restorer(out);
  CodeExpander<SpacingRestorer<TYPE, WriteCursor>> expander(restorer);
  uint8_t byte;
  while (in.ReadByte(byte)) expander.Feed(byte);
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
