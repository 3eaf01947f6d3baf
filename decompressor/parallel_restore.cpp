// Between two body bytes the whole state of the push chain is the expander's state and the restorer's held
// byte, so every position is a quiet point and two decoders at one position with equal states write the
// same bytes from there on.
#include "parallel_restore.h"

#include <algorithm>

#include "block_decoder.h"
#include "block_io.h"
#include "code_expander.h"
#include "spacing_restorer.h"
#include "stitch_driver.h"

namespace novrek {
namespace {

struct DecoderState {
  uint8_t expander;
  uint8_t held;
  bool operator==(const DecoderState& other) const { return expander == other.expander && held == other.held; }
};

template <ConversionType TYPE>
class RestoreConverter {
 public:
  using State = DecoderState;

  RestoreConverter(engine::ChunkStream& input, engine::RingSink& output)
      : input_(input), sink_(output), restorer_(writer_), expander_(restorer_) {
    reader_.Reset(&input, nullptr, 0);
    writer_.Reset(&output);
  }

  uint64_t Position() const { return input_.Delivered() - reader_.Left(); }
  uint64_t OutputCount() const { return sink_.Written() + (BLOCK_SIZE - writer_.Room()); }
  bool Quiet() const { return true; }
  State CurrentState() const { return {expander_.CurrentState(), restorer_.Held()}; }

  bool Step() {
    uint8_t byte;
    if (!reader_.ReadByte(byte)) return false;
    expander_.Feed(byte);
    return true;
  }

  // Runs of the block's bytes straight into the writer's buffer, as the one-thread loop decodes them.
  bool Advance(uint64_t limit) {
    for (uint64_t position = Position(); position < limit; position = Position()) {
      const std::size_t run = static_cast<std::size_t>(std::min<uint64_t>(
          {reader_.Left(), limit - position, BytesWithRoom<TYPE>(writer_.Room())}));
      if (run == 0) {
        if (!Step()) return false;
        continue;
      }
      DecodeCodes codes{ExpanderCode(expander_.CurrentState()), HeldCode(restorer_.Held())};
      uint8_t* const start = writer_.Next();
      uint8_t* const end = DecodeRun<TYPE>(reader_.Next(), run, start, codes);
      expander_.SetState(ExpanderStateOf(codes.expander));
      restorer_.SetHeld(HeldByteOf(codes.held));
      reader_.Skip(run);
      writer_.Advance(static_cast<std::size_t>(end - start));
    }
    return true;
  }

  void Flush() { writer_.Flush(); }
  void Finish() {
    restorer_.Finish();
    writer_.Flush();
  }

 private:
  engine::ChunkStream& input_;
  engine::RingSink& sink_;
  BlockReader reader_;
  BlockWriter writer_;
  SpacingRestorer<TYPE, BlockWriter> restorer_;
  CodeExpander<SpacingRestorer<TYPE, BlockWriter>> expander_;
};

template <ConversionType TYPE>
engine::BodyResult RestoreWithEngine(const PositionalSource& input, uint64_t start, ByteSink& output, ProgressDisplay* display,
                                     int64_t progress_base) {
  engine::StitchedJob<RestoreConverter<TYPE>> job;
  return engine::ConvertBody(job, input, start, output, nullptr, 0, display, progress_base);
}

}  // namespace

engine::BodyResult RestoreBodyInParallel(const PositionalSource& input, uint64_t start, ByteSink& output, ConversionType type,
                                         ProgressDisplay* display, int64_t progress_base) {
  switch (type) {
    case NoSpacing: return RestoreWithEngine<NoSpacing>(input, start, output, display, progress_base);
    case LineAndPunctuationSpacing:
      return RestoreWithEngine<LineAndPunctuationSpacing>(input, start, output, display, progress_base);
    case LineSpacing: break;
  }
  return RestoreWithEngine<LineSpacing>(input, start, output, display, progress_base);
}

}  // namespace novrek
