// The decompressor's push chain, one instantiation per conversion type.
#include "restore_body.h"

#include "block_decoder.h"
#include "code_expander.h"
#include "spacing_restorer.h"

namespace novrek {
namespace {

template <ConversionType TYPE>
using Restorer = SpacingRestorer<TYPE, WriteCursor>;
template <ConversionType TYPE>
using Expander = CodeExpander<Restorer<TYPE>>;

// The bytes left in the reader's block, all fed before the next block read, as byte-wise feeding would. Runs
// are decoded straight into the writer's buffer while it has room for what they can write; the last few bytes
// before the buffer fills go byte by byte, so that the byte that fills it writes it.
template <ConversionType TYPE>
void DecodeBlockRest(ReadCursor& in, WriteCursor& out, Expander<TYPE>& expander, Restorer<TYPE>& restorer) {
  const uint8_t* next = in.Next();
  std::size_t left = in.Left();
  in.Skip(left);
  while (left > 0) {
    const std::size_t run = DecodeRunInto<TYPE>(next, left, out, expander, restorer);
    if (run == 0) {
      expander.Feed(*next++);
      --left;
      continue;
    }
    next += run;
    left -= run;
  }
}

// The reader and the writer through cursors, whose position and count stay in registers for the whole loop.
// Not inlined: with the three loops in one function the register allocator spills the cursors.
template <ConversionType TYPE>
[[gnu::noinline]] void RestoreWith(BlockReader& reader, BlockWriter& writer) {
  ReadCursor in(reader);
  WriteCursor out(writer);
  Restorer<TYPE> restorer(out);
  Expander<TYPE> expander(restorer);
  uint8_t byte;
  for (;;) {
    DecodeBlockRest<TYPE>(in, out, expander, restorer);
    if (!in.ReadByte(byte)) break;  // the next block read, or end of data
    expander.Feed(byte);
  }
  restorer.Finish();
}

}  // namespace

void RestoreBody(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  WithType(type, [&](auto type_constant) { RestoreWith<type_constant()>(reader, writer); });
}

}  // namespace novrek
