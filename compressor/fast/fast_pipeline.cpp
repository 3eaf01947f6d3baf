// novrekf's pipeline binding: one instantiation per variant, chosen once per file.
#include "fast_pipeline.h"

#include "pipeline.h"

namespace novrek {
namespace {

template <class Source>
void PumpBody(Source& source, BlockWriter& writer) {
  fast::CaseLayer<Source> capitals(source);
  fast::DictionaryMatcher<Source> matcher(capitals);
  for (fast::Pulled r = matcher.Next(); !r.end; r = matcher.Next()) writer.PutByte(r.byte);
}

}  // namespace

// Binds the case layer's source to the file's type: the reader for type 1, the spacing layer with or without
// punctuation spaces for types 2 and 3. A fresh pipeline per file is the per-file reset.
void TransformBodyFast(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  switch (type) {
    case NoSpacing: {
      fast::ReaderSource source(reader);
      PumpBody(source, writer);
      break;
    }
    case LineAndPunctuationSpacing: {
      fast::SpacingLayer<true> source(reader);
      PumpBody(source, writer);
      break;
    }
    case LineSpacing: {
      fast::SpacingLayer<false> source(reader);
      PumpBody(source, writer);
      break;
    }
  }
}

}  // namespace novrek
